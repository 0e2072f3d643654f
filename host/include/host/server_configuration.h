// The host's own declaration of the configuration interface that a module's
// GetDicomServerConfiguration hands out. The host calls every operation by its
// place in this table; the module implements the same table from its own
// declaration, so the two must agree slot by slot and never change. Both use
// the same names: the module's own operations by what they do, the operations
// only the host gives a meaning to as hookNN, their machine-word arguments as
// HostWord.
//
// Slots 30 and 31 (pluginHook30, pluginHook31) exist only in the module's
// class; the host declares them here as well so that tests can reach every table entry through one type.
#ifndef HOST_SERVER_CONFIGURATION_H
#define HOST_SERVER_CONFIGURATION_H

#include <cstdint>
#include <string>

namespace host {

using HostWord = std::uintptr_t;

class IDicomServerConfiguration {
public:
    virtual ~IDicomServerConfiguration() {}                                // 0
    virtual const char* getStorageRoot() = 0;                              // 1
    virtual const char* getAeTitle() = 0;                                  // 2
    virtual std::uint16_t getPort() = 0;                                   // 3
    virtual std::int32_t hook04() = 0;                                     // 4
    virtual std::int32_t hook05() = 0;                                     // 5
    virtual std::int32_t hook06() = 0;                                     // 6
    virtual bool storeReceivedFile(const std::string& receivedPath,        // 7
                                   const std::string& sourceAeTitle,
                                   const std::string& destinationAeTitle) = 0;
    virtual bool hook08(HostWord, HostWord, HostWord) = 0;                 // 8
    virtual bool hook09(HostWord, HostWord, HostWord, HostWord) = 0;       // 9
    virtual bool hook10(HostWord, HostWord, HostWord) = 0;                 // 10
    virtual void hook11() = 0;                                             // 11
    virtual void hook12() = 0;                                             // 12
    virtual std::int32_t hook13() = 0;                                     // 13
    virtual bool hook14(HostWord, HostWord, HostWord) = 0;                 // 14
    virtual void hook15(HostWord, HostWord) = 0;                           // 15
    virtual HostWord hook16(HostWord, HostWord, HostWord) = 0;             // 16
    virtual HostWord hook17(HostWord, HostWord) = 0;                       // 17
    virtual void hook18(HostWord, HostWord, HostWord, HostWord) = 0;       // 18
    virtual bool hook19(HostWord, HostWord, HostWord) = 0;                 // 19
    virtual bool hook20(HostWord, HostWord) = 0;                           // 20
    virtual std::int32_t hook21(HostWord, HostWord) = 0;                   // 21
    virtual const char* getPluginName() = 0;                               // 22
    virtual bool hook23() = 0;                                             // 23
    virtual std::string hook24(std::string, std::string) = 0;              // 24
    virtual void hook25(std::string, HostWord) = 0;                        // 25
    virtual void hook26(HostWord) = 0;                                     // 26
    virtual bool isSecureConnection() = 0;                                 // 27
    virtual std::string getCertSubjectName() = 0;                          // 28
    virtual bool isMutualAuthentication() = 0;                             // 29
    virtual HostWord pluginHook30() = 0;                                   // 30
    virtual HostWord pluginHook31() = 0;                                   // 31
};

// The module's one export.
using GetDicomServerConfigurationFunction = IDicomServerConfiguration* (*)();
inline constexpr const char* kConfigurationExport = "GetDicomServerConfiguration";

} // namespace host

#endif // HOST_SERVER_CONFIGURATION_H
