// The loaded module and toolkit component, from start-up to shutdown.
//
// Opening follows the order that a Windows host keeps: COM on the calling
// thread, the toolkit component loaded and its classes registered, then the
// module loaded and GetDicomServerConfiguration called once. Closing undoes it
// in reverse: the module freed (its process detach destroys its object), the
// toolkit classes revoked and the component freed, COM left.
//
// Open and close on the same thread (the host's main thread). Threads that
// call the configuration or hand over must be announced
// (platform/host_threads.h) while the session is open; handOver may run on
// several of them at once.
#ifndef HOST_MODULE_SESSION_H
#define HOST_MODULE_SESSION_H

#include "base/status.h"
#include "host/server_configuration.h"
#include "module/hand_over.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

namespace host {

inline constexpr const char* kModuleFileName = "DicomServerIniFilePlugin.so";
inline constexpr const char* kToolkitFileName = "DicomToolkit.so";

class ModuleSession {
public:
    // Loads the component from `componentPath` (a missing or failing
    // component is reported and left out) and the module from `modulePath`;
    // fails when the module cannot be used.
    static Result<std::unique_ptr<ModuleSession>> open(const std::filesystem::path& componentPath,
                                                       const std::filesystem::path& modulePath);
    ~ModuleSession();

    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    IDicomServerConfiguration& configuration() { return *configuration_; }

    // Hands `handed` to the module (hand_over.h): the one call through which
    // serve, file and preview give the module a file, reporting the folders
    // it creates to `durability` when given.
    HandOver handOver(const std::string& handed, const std::string& callingAeTitle,
                      const std::string& calledAeTitle, DurableSync* durability = nullptr);

private:
    ModuleSession() = default;
    void loadComponent(const std::filesystem::path& componentPath);
    Status loadModule(const std::filesystem::path& modulePath);

    bool comInitialized_ = false;
    HMODULE component_ = nullptr;
    HMODULE module_ = nullptr;
    IDicomServerConfiguration* configuration_ = nullptr;
};

} // namespace host

#endif // HOST_MODULE_SESSION_H
