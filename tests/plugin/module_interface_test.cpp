// Every operation of the loaded module, called by position through the
// host's own declaration of the interface.
#include "module_fixture.h"

namespace {

// With no settings file every position answers its default; the hooks are called with arbitrary
// arguments only to show what each answers.
TEST_F(ModuleTest, AnswersEveryPositionFromDefaultsWithoutASettingsFile)
{
    load();
    host::IDicomServerConfiguration* config = configuration();
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->getStorageRoot(), "\\KORVEL");
    EXPECT_STREQ(config->getAeTitle(), "KORVEL");
    EXPECT_EQ(config->getPort(), 104);
    EXPECT_EQ(config->hook04(), 30);
    EXPECT_EQ(config->hook05(), 30);
    EXPECT_EQ(config->hook06(), 30);
    EXPECT_FALSE(config->hook08(1, 2, 3));
    EXPECT_FALSE(config->hook09(1, 2, 3, 4));
    EXPECT_TRUE(config->hook10(1, 2, 3));
    config->hook11();
    config->hook12();
    EXPECT_EQ(config->hook13(), 1);
    EXPECT_FALSE(config->hook14(1, 2, 3));
    config->hook15(1, 2);
    EXPECT_EQ(config->hook16(1, 2, 3), 0u);
    EXPECT_EQ(config->hook17(1, 2), 0u);
    config->hook18(1, 2, 3, 4);
    EXPECT_FALSE(config->hook19(1, 2, 3));
    EXPECT_FALSE(config->hook20(1, 2));
    EXPECT_EQ(config->hook21(1, 2), -1);
    EXPECT_STREQ(config->getPluginName(), "INI File Plugin");
    EXPECT_TRUE(config->hook23());
    EXPECT_EQ(config->hook24(std::string(100, 'a'), std::string(100, 'b')), "");
    config->hook25(std::string(100, 'c'), 7);
    config->hook26(9);
    EXPECT_FALSE(config->isSecureConnection());
    // This position answers a string compared by value, unlike the C-string positions compared
    // with EXPECT_STREQ.
    EXPECT_EQ(config->getCertSubjectName(), "DicomServer");
    EXPECT_FALSE(config->isMutualAuthentication());
    EXPECT_EQ(config->pluginHook30(), 0u);
    EXPECT_EQ(config->pluginHook31(), 0u);
    // Construction made the default root's chain: "\" then "\KORVEL".
    EXPECT_EQ(creations, (std::vector<std::string>{"\\", "\\KORVEL"}));
}

// Every setting is read from the file: the storage root comes back as written, the port as a
// number, the two flags as true, and construction creates store\root inside the host folder.
TEST_F(ModuleTest, AnswersFromTheSettingsFile)
{
    const std::string root = windowsPath("store\\root");
    writeSettings("AE_TITLE=ARCHIVE\nPORT=11112\nSTORAGE_ROOT=" + root +
                  "\nSECURE_CONNECTION=1\nMUTUAL_AUTHENTICATION=1\nCERT_SUBJECT_NAME=archive.example\n");
    load();
    host::IDicomServerConfiguration* config = configuration();
    EXPECT_EQ(std::string(config->getStorageRoot()), root);
    EXPECT_STREQ(config->getAeTitle(), "ARCHIVE");
    EXPECT_EQ(config->getPort(), 11112);
    EXPECT_TRUE(config->isSecureConnection());
    EXPECT_EQ(config->getCertSubjectName(), "archive.example");
    EXPECT_TRUE(config->isMutualAuthentication());
    EXPECT_STREQ(config->getPluginName(), "INI File Plugin");
    EXPECT_TRUE(std::filesystem::is_directory(hostFolder_.path() / "store" / "root"))
        << "construction creates the storage root's chain";
}

// The text positions return the same pointer on each call, so they point into the object's fields;
// getCertSubjectName returns a string by value, so changing the copy leaves the next answer
// DicomServer.
TEST_F(ModuleTest, TextSlotsShareTheFieldsAndCopiesAreFresh)
{
    load();
    host::IDicomServerConfiguration* config = configuration();
    EXPECT_EQ(config->getStorageRoot(), config->getStorageRoot());
    EXPECT_EQ(config->getAeTitle(), config->getAeTitle());
    EXPECT_EQ(config->getPluginName(), config->getPluginName());
    std::string subject = config->getCertSubjectName();
    subject += "-changed";
    EXPECT_EQ(config->getCertSubjectName(), "DicomServer");
}

// With no toolkit registered the positions with fixed answers give the same values as in the first
// test.
TEST_F(ModuleTest, PositionsWithFixedAnswersHoldWithoutAToolkit)
{
    toolkit_.reset();
    load();
    host::IDicomServerConfiguration* config = configuration();
    EXPECT_EQ(config->hook04(), 30);
    EXPECT_EQ(config->hook13(), 1);
    EXPECT_EQ(config->hook21(0, 0), -1);
    EXPECT_EQ(config->pluginHook30(), 0u);
    EXPECT_EQ(config->pluginHook31(), 0u);
}

} // namespace
