// The host calls the module by table position. Pin the module's declaration,
// the plug-in class's own two operations and the host's declaration to the
// same table entries. Under the Itanium C++ ABI the virtual destructor takes
// two entries, so position N >= 1 is entry N + 1.
#include <gtest/gtest.h>

#include "host/server_configuration.h"
#include "plugin/dicom_server_ini_file_plugin.h"
#include "vtable_slot.h"

namespace {

// Turns a position into a table entry: position 1 (getStorageRoot) is entry 2 and position 31
// (pluginHook31) is entry 32, since the destructor's two entries come first.
constexpr std::ptrdiff_t entryOf(int position) { return position + 1; }

// Each row names one position and the entry vtableEntry reports for it in the module's and the
// host's declaration; both must equal entryOf(position), so a method inserted, removed or
// reordered on either side fails the row carrying its name.
TEST(ConfigurationInterface, ModuleAndHostAgreeSlotBySlot)
{
    using Module = ::IDicomServerConfiguration;
    using Host = host::IDicomServerConfiguration;
    // The name serves only the failure message; rows 30 and 31 take the module side from the
    // plug-in class itself, whose own two operations come after the interface's.
    const struct {
        const char* name;
        int position;
        std::ptrdiff_t module, host;
    } rows[] = {
        {"getStorageRoot", 1, vtableEntry(&Module::getStorageRoot), vtableEntry(&Host::getStorageRoot)},
        {"getAeTitle", 2, vtableEntry(&Module::getAeTitle), vtableEntry(&Host::getAeTitle)},
        {"getPort", 3, vtableEntry(&Module::getPort), vtableEntry(&Host::getPort)},
        {"hook04", 4, vtableEntry(&Module::hook04), vtableEntry(&Host::hook04)},
        {"hook05", 5, vtableEntry(&Module::hook05), vtableEntry(&Host::hook05)},
        {"hook06", 6, vtableEntry(&Module::hook06), vtableEntry(&Host::hook06)},
        {"storeReceivedFile", 7, vtableEntry(&Module::storeReceivedFile), vtableEntry(&Host::storeReceivedFile)},
        {"hook08", 8, vtableEntry(&Module::hook08), vtableEntry(&Host::hook08)},
        {"hook09", 9, vtableEntry(&Module::hook09), vtableEntry(&Host::hook09)},
        {"hook10", 10, vtableEntry(&Module::hook10), vtableEntry(&Host::hook10)},
        {"hook11", 11, vtableEntry(&Module::hook11), vtableEntry(&Host::hook11)},
        {"hook12", 12, vtableEntry(&Module::hook12), vtableEntry(&Host::hook12)},
        {"hook13", 13, vtableEntry(&Module::hook13), vtableEntry(&Host::hook13)},
        {"hook14", 14, vtableEntry(&Module::hook14), vtableEntry(&Host::hook14)},
        {"hook15", 15, vtableEntry(&Module::hook15), vtableEntry(&Host::hook15)},
        {"hook16", 16, vtableEntry(&Module::hook16), vtableEntry(&Host::hook16)},
        {"hook17", 17, vtableEntry(&Module::hook17), vtableEntry(&Host::hook17)},
        {"hook18", 18, vtableEntry(&Module::hook18), vtableEntry(&Host::hook18)},
        {"hook19", 19, vtableEntry(&Module::hook19), vtableEntry(&Host::hook19)},
        {"hook20", 20, vtableEntry(&Module::hook20), vtableEntry(&Host::hook20)},
        {"hook21", 21, vtableEntry(&Module::hook21), vtableEntry(&Host::hook21)},
        {"getPluginName", 22, vtableEntry(&Module::getPluginName), vtableEntry(&Host::getPluginName)},
        {"hook23", 23, vtableEntry(&Module::hook23), vtableEntry(&Host::hook23)},
        {"hook24", 24, vtableEntry(&Module::hook24), vtableEntry(&Host::hook24)},
        {"hook25", 25, vtableEntry(&Module::hook25), vtableEntry(&Host::hook25)},
        {"hook26", 26, vtableEntry(&Module::hook26), vtableEntry(&Host::hook26)},
        {"isSecureConnection", 27, vtableEntry(&Module::isSecureConnection),
         vtableEntry(&Host::isSecureConnection)},
        {"getCertSubjectName", 28, vtableEntry(&Module::getCertSubjectName),
         vtableEntry(&Host::getCertSubjectName)},
        {"isMutualAuthentication", 29, vtableEntry(&Module::isMutualAuthentication),
         vtableEntry(&Host::isMutualAuthentication)},
        {"pluginHook30", 30, vtableEntry(&DicomServerIniFilePlugin::pluginHook30), vtableEntry(&Host::pluginHook30)},
        {"pluginHook31", 31, vtableEntry(&DicomServerIniFilePlugin::pluginHook31), vtableEntry(&Host::pluginHook31)},
    };
    // Both sides are checked for every row, so a mismatch reports the module and the host entry
    // separately, each with the method's name.
    for (const auto& row : rows) {
        EXPECT_EQ(row.module, entryOf(row.position)) << row.name;
        EXPECT_EQ(row.host, entryOf(row.position)) << row.name;
    }
}

// Checks that converting the object pointer to the interface pointer changes no address, so the
// same pointer serves as object and interface.
TEST(ConfigurationInterface, TheObjectIsItsInterface)
{
    // Compile-time check that the class has a virtual table at all; without one the slot positions
    // above would mean nothing.
    static_assert(std::is_polymorphic_v<DicomServerIniFilePlugin>);
    // A pointer to the object is a pointer to its interface: single, public,
    // non-virtual inheritance, the interface at offset 0.
    alignas(DicomServerIniFilePlugin) unsigned char storage[sizeof(DicomServerIniFilePlugin)];
    // Only raw, suitably aligned storage is used: no object is constructed, since only the address
    // the cast yields is compared.
    auto* object = reinterpret_cast<DicomServerIniFilePlugin*>(storage);
    EXPECT_EQ(static_cast<void*>(static_cast<::IDicomServerConfiguration*>(object)), static_cast<void*>(object));
}

} // namespace
