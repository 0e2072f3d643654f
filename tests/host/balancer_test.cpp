// Two dicom-host instances behind HAProxy, end to end: the project's
// deploy/haproxy/haproxy.cfg with loopback addresses and ports put in, two
// instances that share one storage root with an incoming folder each
// (--proxy-protocol taking headers from the balancer's address only,
// --instance; each on a loopback address of its own, with its /ready on the
// port the configuration checks and a --require-file of its own), and
// storescu senders connecting to the balancer.
#include "dicom_objects.h"
#include "host_harness.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

const std::filesystem::path kHaproxyConfig = DSP_HAPROXY_CONFIG;
// The called AE title the shipped configuration's DICOM check asks for.
const std::string kAeTitle = "DICOMSERVER";

bool haproxyInstalled() { return runToEnd({"haproxy", "-v"}).exitStatus == 0; }

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("'" + from + "' not found in " + kHaproxyConfig.string());
    return text.replace(at, from.size(), to);
}

struct Object {
    std::filesystem::path source;
    ObjectSpec content;
};

// The status storescu reported for each file it sent ("Success", ...);
// files it sent no response for are absent.
using Statuses = std::map<std::filesystem::path, std::string>;

Statuses statusesByFile(const std::string& storescuOutput)
{
    Statuses statuses;
    std::istringstream lines(storescuOutput);
    std::string line;
    std::filesystem::path sending;
    const std::string sendingMark = "Sending file: ";
    const std::string responseMark = "Received Store Response (";
    while (std::getline(lines, line)) {
        if (size_t at = line.find(sendingMark); at != std::string::npos)
            sending = line.substr(at + sendingMark.size());
        else if (size_t at = line.find(responseMark); at != std::string::npos && !sending.empty())
            statuses[sending] = line.substr(at + responseMark.size(), line.find(')', at) - at - responseMark.size());
    }
    return statuses;
}

class BalancerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haproxyInstalled())
            GTEST_SKIP() << "haproxy is not installed";
        if (!toolkitBuilt())
            GTEST_SKIP() << "the toolkit component is not built";
        settings.aeTitle = kAeTitle;
        settings.storageRoot = storageRoot();
        std::filesystem::create_directories(storageRoot());
        httpPort = freeLoopbackPort();
        hostA = std::make_unique<HostServer>(installationA, settings, instanceArguments("host-a", "127.0.0.1"));
        hostB = std::make_unique<HostServer>(installationB, settings, instanceArguments("host-b", "127.0.0.3"));
        startBalancer();
    }

    std::filesystem::path storageRoot() const { return work.path() / "storage"; }
    std::filesystem::path incoming(const std::string& instance) const
    {
        return storageRoot() / (".incoming-" + instance);
    }

    // The file an instance's mount guard requires: created here, removed by
    // a test to fail that instance's /ready alone.
    std::filesystem::path readyFile(const std::string& instance) const { return storageRoot() / (instance + ".ok"); }

    // The balancer reaches the instances from 127.0.0.2. The senders stand
    // for eight modalities, but on loopback they share one address and AE
    // title: the instances let all of them in at once. Each instance has an
    // address of its own, so that both serve /ready on the one port the
    // balancer's configuration checks.
    std::vector<std::string> instanceArguments(const std::string& instance, const std::string& address) const
    {
        writeTextFile(readyFile(instance), "");
        return {"--proxy-protocol", "--proxy-from", "127.0.0.2",    "--max-per-peer",
                "8",                "--max-per-calling-ae", "8",    "--instance",
                instance,           "--incoming", incoming(instance).string(), "--bind",
                address,            "--http",     address + ":" + std::to_string(httpPort), "--require-file",
                readyFile(instance).filename().string()};
    }

    // The shipped configuration with the balancer and the instances on
    // loopback ports; ready once each instance has answered a health check.
    void startBalancer()
    {
        std::ifstream in(kHaproxyConfig);
        std::stringstream text;
        text << in.rdbuf();
        balancerPort = freeLoopbackPort();
        std::string config = replaced(text.str(), "bind :11112", "bind 127.0.0.1:" + std::to_string(balancerPort));
        config = replaced(config, "192.0.2.11:11112", "127.0.0.1:" + std::to_string(hostA->port()));
        config = replaced(config, "192.0.2.12:11112", "127.0.0.3:" + std::to_string(hostB->port()));
        config = replaced(config, "tcp-check connect port 9464", "tcp-check connect port " + std::to_string(httpPort));
        config = replaced(config, "default-server check", "default-server source 127.0.0.2 check");
        const std::filesystem::path file = work.path() / "haproxy.cfg";
        writeTextFile(file, config);
        balancer = std::make_unique<ChildProcess>(std::vector<std::string>{"haproxy", "-db", "-f", file.string()});
        const std::string checked = "HAPROXY-CHECK -> " + kAeTitle + " accepted";
        ASSERT_TRUE(hostA->waitForLog(checked)) << hostA->log() << balancer->output();
        ASSERT_TRUE(hostB->waitForLog(checked)) << hostB->log() << balancer->output();
    }

    std::vector<Object> makeObjects(size_t count)
    {
        std::vector<Object> objects;
        for (size_t i = 0; i < count; ++i) {
            Object object{sources.path() / (std::to_string(nextSource++) + ".dcm"), freshObject()};
            object.content.rows = 4;
            writeObject(object.source, object.content);
            objects.push_back(object);
        }
        return objects;
    }

    // One storescu per list, all at once, through the balancer.
    Statuses sendAtOnce(const std::vector<std::vector<Object>>& lists)
    {
        std::vector<ProcessResult> results(lists.size());
        std::vector<std::thread> senders;
        for (size_t i = 0; i < lists.size(); ++i)
            senders.emplace_back([&, i] {
                std::vector<std::filesystem::path> files;
                for (const Object& object : lists[i])
                    files.push_back(object.source);
                results[i] = runToEnd(storescuCommand(balancerPort, kAeTitle, files), clientOptions());
            });
        for (std::thread& sender : senders)
            sender.join();
        Statuses all;
        for (const ProcessResult& result : results) {
            sendOutput += result.output;
            for (const auto& [file, status] : statusesByFile(result.output))
                // Sent twice: Success through either association counts.
                if (all[file] != "Success")
                    all[file] = status;
        }
        return all;
    }

    std::filesystem::path filedPath(const ObjectSpec& content) const
    {
        return storageRoot() / content.studyUid / content.seriesUid / (content.sopUid + ".dcm");
    }

    // The object's file at its final name loads, holds that instance and
    // all of its pixel data.
    bool isWholeAtFinalName(const Object& object) const
    {
        DcmFileFormat format;
        OFString sopUid;
        DcmElement* pixels = nullptr;
        return format.loadFile(filedPath(object.content).c_str()).good() &&
               format.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopUid).good() &&
               sopUid == object.content.sopUid.c_str() &&
               format.getDataset()->findAndGetElement(DCM_PixelData, pixels).good() &&
               pixels->getLength() == object.content.rows * 16u * 2u;
    }

    // Every file in the storage tree outside the incoming folders and
    // beside the instances' ready files (objects are filed in folders).
    std::vector<std::filesystem::path> filedFiles() const
    {
        std::vector<std::filesystem::path> filed;
        for (const auto& file : HostInstallation::filesUnder(storageRoot()))
            if (file.string().find("/.incoming-") == std::string::npos && file.parent_path() != storageRoot())
                filed.push_back(file);
        return filed;
    }

    size_t storeAssociations(HostServer& host) const
    {
        return countOccurrences(host.log(), "STORESCU -> " + kAeTitle + " accepted");
    }

    std::string logs() const
    {
        return "host-a:\n" + hostA->log() + "host-b:\n" + hostB->log() + "haproxy:\n" + balancer->output() +
               "senders:\n" + sendOutput.substr(0, 20000);
    }

    TempDir work;
    TempDir sources;
    HostInstallation installationA;
    HostInstallation installationB;
    HostSettings settings;
    std::unique_ptr<HostServer> hostA;
    std::unique_ptr<HostServer> hostB;
    std::uint16_t balancerPort = 0;
    std::uint16_t httpPort = 0; // every instance's /ready, on its own address
    std::unique_ptr<ChildProcess> balancer;
    std::string sendOutput;
    size_t nextSource = 0;
};

TEST_F(BalancerTest, FilesTheSameObjectsSentThroughTwoAssociationsAtOnceWholeThroughBothInstances)
{
    // 500 objects in 4 parts; each part sent through two associations at
    // once: 1,000 stores over 8 associations.
    std::vector<Object> objects = makeObjects(500);
    std::vector<std::vector<Object>> lists(8);
    for (size_t i = 0; i < objects.size(); ++i) {
        lists[i % 4].push_back(objects[i]);
        lists[4 + i % 4].push_back(objects[i]);
    }
    Statuses statuses = sendAtOnce(lists);

    size_t successes = 0;
    for (const auto& list : lists)
        for (const Object& object : list)
            successes += statuses[object.source] == "Success";
    EXPECT_EQ(successes, 1000u) << logs();
    for (const Object& object : objects)
        EXPECT_TRUE(isWholeAtFinalName(object)) << filedPath(object.content) << "\n" << logs();
    EXPECT_EQ(filedFiles().size(), objects.size());
    // Nothing partial anywhere, nothing left waiting.
    EXPECT_EQ(HostInstallation::objectsUnder(incoming("host-a")).size(), 0u);
    EXPECT_EQ(HostInstallation::objectsUnder(incoming("host-b")).size(), 0u);
    // The balancer spread the associations: each instance takes at most 7.
    EXPECT_GE(storeAssociations(*hostA), 1u) << logs();
    EXPECT_GE(storeAssociations(*hostB), 1u) << logs();
    EXPECT_EQ(storeAssociations(*hostA) + storeAssociations(*hostB), 8u) << logs();
}

TEST_F(BalancerTest, KeepsEverySuccessWholeWhenAnInstanceIsKilledMidSendAndTheSurvivorTakesTheRest)
{
    std::vector<Object> objects = makeObjects(400);
    std::vector<std::vector<Object>> lists(4);
    for (size_t i = 0; i < objects.size(); ++i)
        lists[i % 4].push_back(objects[i]);

    Statuses statuses;
    std::thread sending([&] { statuses = sendAtOnce(lists); });
    // Killed once it has received a few objects of this send.
    const bool midSend = hostB->waitForLog(" object ", 10);
    hostB->process().signal(SIGKILL);
    hostB->process().wait();
    sending.join();
    ASSERT_TRUE(midSend) << logs();

    std::vector<Object> rest;
    for (const Object& object : objects) {
        if (statuses[object.source] == "Success")
            EXPECT_TRUE(isWholeAtFinalName(object)) << filedPath(object.content) << "\n" << logs();
        else
            rest.push_back(object);
    }
    EXPECT_FALSE(rest.empty()) << "the kill left no object unacknowledged\n" << logs();
    // What the killed instance had half written stays in its own incoming
    // folder; under the final names every file is whole.
    for (const auto& file : filedFiles()) {
        DcmFileFormat format;
        EXPECT_TRUE(format.loadFile(file.c_str()).good()) << file;
    }

    // The health check notices the dead instance; new associations go to the survivor.
    EXPECT_TRUE(balancer->waitForText("host-b is DOWN")) << logs();
    const size_t survivorAssociations = storeAssociations(*hostA);
    std::vector<std::vector<Object>> resend(2);
    for (size_t i = 0; i < rest.size(); ++i)
        resend[i % 2].push_back(rest[i]);
    Statuses resent = sendAtOnce(resend);
    for (const Object& object : rest)
        EXPECT_EQ(resent[object.source], "Success") << object.source << "\n" << logs();
    EXPECT_EQ(storeAssociations(*hostA), survivorAssociations + 2) << logs();

    for (const Object& object : objects)
        EXPECT_TRUE(isWholeAtFinalName(object)) << filedPath(object.content);
    EXPECT_EQ(filedFiles().size(), objects.size());
}

TEST_F(BalancerTest, TakesAnInstanceWhoseReadyFailsOutOfRotationAndEveryObjectLandsWholeThroughTheOther)
{
    // host-b's mount guard trips: its /ready answers 503, and its checks fail.
    std::filesystem::remove(readyFile("host-b"));
    ASSERT_TRUE(balancer->waitForText("host-b is DOWN")) << logs();
    // Down for its readiness, while it still answered the DICOM check.
    EXPECT_NE(balancer->output().find("comment: not ready"), std::string::npos) << logs();
    EXPECT_TRUE(hostB->waitForLog("; stores are refused until this clears")) << logs();
    const size_t associationsB = storeAssociations(*hostB);

    std::vector<Object> objects = makeObjects(200);
    std::vector<std::vector<Object>> lists(4);
    for (size_t i = 0; i < objects.size(); ++i)
        lists[i % 4].push_back(objects[i]);
    Statuses statuses = sendAtOnce(lists);
    for (const Object& object : objects) {
        EXPECT_EQ(statuses[object.source], "Success") << object.source << "\n" << logs();
        EXPECT_TRUE(isWholeAtFinalName(object)) << filedPath(object.content) << "\n" << logs();
    }
    EXPECT_EQ(filedFiles().size(), objects.size()) << logs();
    EXPECT_EQ(storeAssociations(*hostA), 4u) << logs();
    EXPECT_EQ(storeAssociations(*hostB), associationsB) << logs();

    // Its file back, host-b returns to the rotation by itself.
    writeTextFile(readyFile("host-b"), "");
    EXPECT_TRUE(balancer->waitForText("host-b is UP")) << logs();
}

// Without the balancer: what keeps each instance to its own incoming folder.
TEST(SharedIncomingFolderTest, AnInstanceDoesNotStartOnAnIncomingFolderAnotherRunningInstanceHolds)
{
    TempDir work;
    HostInstallation first;
    HostInstallation second;
    HostSettings settings;
    settings.storageRoot = work.path() / "storage";
    const std::string incoming = (settings.storageRoot / ".incoming-shared").string();
    HostServer running(first, settings, {"--instance", "host-a", "--incoming", incoming});

    second.writeSettings(settings, freeLoopbackPort());
    ChildOptions options;
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    options.environment = {std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") + ":fast_unwind_on_malloc=0",
                           "LSAN_OPTIONS=suppressions=" DSP_HOST_LSAN_SUPPRESSIONS};
    ProcessResult refused = runToEnd({second.executable().string(), "serve", "--bind", "127.0.0.1", "--instance",
                                      "host-b", "--incoming", incoming},
                                     options);
    EXPECT_EQ(refused.exitStatus, 1) << refused.output;
    EXPECT_NE(refused.output.find("dicom-host[host-b]: the incoming folder " + incoming +
                                  " is in use by dicom-host --instance host-a, pid " +
                                  std::to_string(running.process().pid())),
              std::string::npos)
        << refused.output;

    // However the holder ends, the folder is free again.
    running.process().signal(SIGKILL);
    running.process().wait();
    HostServer restarted(second, settings, {"--instance", "host-b", "--incoming", incoming});
    EXPECT_EQ(restarted.stop(), 0) << restarted.log();
}

} // namespace
