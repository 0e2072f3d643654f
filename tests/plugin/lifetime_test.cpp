// The module's lifetime as a host drives it: one object for every call,
// destroyed at process detach, COM apartments for every thread, and the
// toolkit probe's answers.
#include "module_fixture.h"

#include "dicom_tags.h"

#include <thread>

namespace {

using namespace tags;

namespace fs = std::filesystem;

// The file is read once, when the object is first built: while loaded every configuration()
// returns the same pointer and keeps FIRST; after unload and load the new object reads EDITED.
TEST_F(ModuleTest, OneObjectForEveryCallAndSettingsReadOnce)
{
    writeSettings("AE_TITLE=FIRST\n");
    load();
    host::IDicomServerConfiguration* first = configuration();
    writeSettings("AE_TITLE=EDITED\n");
    EXPECT_EQ(configuration(), first);
    EXPECT_STREQ(first->getAeTitle(), "FIRST") << "an edit while loaded changes no answer";

    unload();
    load();
    EXPECT_STREQ(configuration()->getAeTitle(), "EDITED") << "the next load reads the file anew";
}

// Tracks the calling thread's COM initialisation depth across one load, use and unload cycle: net
// one while loaded, none after.
TEST_F(ModuleTest, ApartmentsOfTheLoadingThreadAndTheProbeAreBalanced)
{
    const ULONG before = test_platform::apartmentDepth();
    load();
    EXPECT_EQ(test_platform::apartmentDepth(), before + 1) << "process attach initialises COM";
    configuration();
    EXPECT_EQ(test_platform::apartmentDepth(), before + 1) << "probe and compilation undo their own";
    unload();
    EXPECT_EQ(test_platform::apartmentDepth(), before) << "process detach leaves COM once";
}

// With no configuration() call between load and unload the fake toolkit creates no file object,
// showing that nothing was built to probe it.
TEST_F(ModuleTest, ProcessDetachBeforeAnyCallDestroysNothing)
{
    const ULONG before = test_platform::apartmentDepth();
    load();
    unload();
    EXPECT_EQ(test_platform::apartmentDepth(), before);
    EXPECT_EQ(toolkit_->filesCreated(), 0);
}

// runHostThread returns the apartment depth still held after the thread ends; inside, the module
// gave the new thread one apartment, and 0 afterwards means it was left again.
TEST_F(ModuleTest, HostThreadsGetAnApartmentForTheirLifetime)
{
    load();
    const ULONG heldAfterEnd =
        test_platform::runHostThread([] { EXPECT_EQ(test_platform::apartmentDepth(), 1u); });
    EXPECT_EQ(heldAfterEnd, 0u);
}

// The template's %SOURCE_AE_TITLE% becomes the calling AE title and SOPInstanceUID the file's
// value: MODALITY and 1.2.3 give root\MODALITY\1.2.3.dcm, holding the received file's contents.
TEST_F(ModuleTest, FilesThroughTheToolkit)
{
    const std::string root = windowsPath("root");
    writeSettings("STORAGE_ROOT=" + root + "\nFILENAME_TEMPLATE=%SOURCE_AE_TITLE%\\SOPInstanceUID.dcm\n");
    toolkit_->dictionary.tags = {{"SOPInstanceUID", kSOPInstanceUID}};
    toolkit_->file.attributes = {{kSOPInstanceUID, fakes::textAttribute(L"1.2.3")}};
    load();
    writeTextFile(hostFolder_.path() / "rx", "object");
    EXPECT_TRUE(configuration()->storeReceivedFile(windowsPath("rx"), "MODALITY", "ARCHIVE"));
    EXPECT_EQ(readTextFile(hostFolder_.path() / "root" / "MODALITY" / "1.2.3.dcm"), "object");
}

TEST_F(ModuleTest, WithoutAToolkitEveryFileIsLeftWhereItIsAndAnsweredTrue)
{
    // With no classes registered the toolkit is unavailable: the store answers true, prints
    // nothing and moves nothing, but construction still creates the root and its deep subfolder.
    toolkit_.reset();
    writeSettings("STORAGE_ROOT=" + windowsPath("root\\deep") + "\n");
    load();
    writeTextFile(hostFolder_.path() / "rx", "object");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(configuration()->storeReceivedFile(windowsPath("rx"), "A", "B"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readTextFile(hostFolder_.path() / "rx"), "object");
    EXPECT_TRUE(fs::is_empty(hostFolder_.path() / "root" / "deep")) << "the root's chain is still created";
}

TEST_F(ModuleTest, ACreationAnsweringNoInterfaceCountsAsAvailable)
{
    // Creation now fails with E_NOINTERFACE, and registerClasses re-registers the factories after
    // the change. The probe still counts the toolkit as available, so the store fails, prints the
    // error line and leaves the file.
    toolkit_->fileCreation = E_NOINTERFACE;
    toolkit_->registerClasses();
    writeSettings("STORAGE_ROOT=" + windowsPath("root") + "\n");
    load();
    writeTextFile(hostFolder_.path() / "rx", "object");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(configuration()->storeReceivedFile(windowsPath("rx"), "A", "B"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "COM Error in buildFnameFromTemplate, code: 80004003, Description: \n");
    EXPECT_EQ(readTextFile(hostFolder_.path() / "rx"), "object") << "an empty name leaves the file";
}

TEST_F(ModuleTest, ConstructedOnAMultithreadedThreadTheToolkitIsUnavailable)
{
    toolkit_->dictionary.tags = {{"SOPInstanceUID", kSOPInstanceUID}};
    writeTextFile(hostFolder_.path() / "rx", "object");
    // A thread in a multithreaded apartment builds the object; the toolkit then counts as
    // unavailable, so no file object is created, no keyword is looked up, and the file stays.
    std::thread([&] {
        ComApartment multithreaded(COINIT_MULTITHREADED);
        load();
        EXPECT_TRUE(configuration()->storeReceivedFile(windowsPath("rx"), "A", "B"));
        EXPECT_EQ(test_platform::apartmentDepth(), 1u) << "nothing undone that did not succeed";
        unload();
    }).join();
    EXPECT_EQ(readTextFile(hostFolder_.path() / "rx"), "object");
    EXPECT_EQ(toolkit_->filesCreated(), 0);
    EXPECT_TRUE(toolkit_->dictionary.lookups.empty());
}

// That the object is then destroyed only once is counted in
// instance_lifetime_test.cpp; through the loader, the module shows that it
// forgot the object: the next call builds a new one.
TEST_F(ModuleTest, AfterTheHostDestroysTheObjectTheNextCallBuildsANewOne)
{
    writeSettings("AE_TITLE=FIRST\n");
    load();
    // The host deletes the object itself; the next configuration() builds a fresh one that reads
    // the edited file and probes the toolkit again.
    delete configuration();
    writeSettings("AE_TITLE=SECOND\n");
    EXPECT_STREQ(configuration()->getAeTitle(), "SECOND");
    EXPECT_EQ(toolkit_->filesCreated(), 2) << "the toolkit probed once per object";
    unload();
}

} // namespace
