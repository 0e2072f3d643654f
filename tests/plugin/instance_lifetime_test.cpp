// The module's one plug-in object as the entry routine manages it (the same
// functions DllMain and the export call), in this program so that its
// release can be counted: destroyed exactly once, also when the host
// destroyed it itself before process detach.
#include <gtest/gtest.h>

#include "com_apartment.h"
#include "fake_toolkit.h"
#include "loaded_module.h"
#include "plugin/dicom_server_ini_file_plugin.h"
#include "plugin/module_instance.h"
#include "release_census.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace {

// A host executable's folder with a settings file whose storage root lies
// inside it, and the fake toolkit for the probe.
class PluginInstance : public ::testing::Test {
protected:
    PluginInstance()
    {
        writeSettings(hostFolder_.path(), "STORAGE_ROOT=" + hostFolder_.windowsPath("root") + "\n");
        test_platform::overrideMainModuleFileName(hostFolder_.windowsPath("dicom-host.exe").c_str());
    }
    ~PluginInstance() override
    {
        destroyPluginInstance();
        census::stopWatching();
        test_platform::overrideMainModuleFileName(nullptr);
    }

    TempDir hostFolder_;
    ComApartment apartment_;
    fakes::FakeToolkit toolkit_;
};

TEST_F(PluginInstance, ProcessDetachDestroysTheObjectOnce)
{
    DicomServerIniFilePlugin* object = obtainPluginInstance();
    EXPECT_EQ(obtainPluginInstance(), object);
    census::watch(object);
    destroyPluginInstance();
    EXPECT_EQ(census::releasesOfWatched(), 1);
    const long before = census::releases();
    destroyPluginInstance();
    EXPECT_EQ(census::releases(), before) << "a second detach finds nothing";
}

TEST_F(PluginInstance, AHostThatDestroysTheObjectItselfIsNotDestroyedTwice)
{
    DicomServerIniFilePlugin* object = obtainPluginInstance();
    census::watch(object);
    delete static_cast<IDicomServerConfiguration*>(object);  // the host's own delete
    ASSERT_EQ(census::releasesOfWatched(), 1);
    const long before = census::releases();
    destroyPluginInstance();  // process detach
    EXPECT_EQ(census::releasesOfWatched(), 1);
    EXPECT_EQ(census::releases(), before) << "detach found nothing left to destroy";
}

} // namespace
