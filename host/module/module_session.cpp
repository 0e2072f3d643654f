/*
 * Brings up COM, the optional toolkit component and the module in that order, and undoes them in
 * reverse on destruction. Any failing step in open() returns early, and destroying the half-built
 * session undoes only the steps whose handle or flag was set. A failing component is only logged,
 * but a failing module fails open(), so every returned session has a non-null configuration_ for
 * configuration() and handOver().
 */
#include "module/module_session.h"

#include "log/host_log.h"

#include <objbase.h>

#include <cstdio>

namespace host {
namespace {

using ToolkitRegistrationFunction = HRESULT (*)();

constexpr const char* kRegisterExport = "RegisterToolkitClasses";
constexpr const char* kRevokeExport = "RevokeToolkitClasses";

// Eight uppercase hex digits after "0x" take 10 characters plus the terminator, which fits the
// 16-byte buffer.
std::string hex(HRESULT value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Null when the library has no export of that name.
template <typename Function>
Function lookUp(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

Result<std::unique_ptr<ModuleSession>> ModuleSession::open(const std::filesystem::path& componentPath,
                                                           const std::filesystem::path& modulePath)
{
    std::unique_ptr<ModuleSession> session(new ModuleSession());
    // S_FALSE, returned when COM is already initialised on this thread, is not FAILED and still
    // needs the CoUninitialize that the flag below arranges.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return Status::failure("COM initialisation failed: " + hex(hr));
    session->comInitialized_ = true;
    session->loadComponent(componentPath);
    if (Status loaded = session->loadModule(modulePath); !loaded)
        return loaded;
    return session;
}

void ModuleSession::loadComponent(const std::filesystem::path& componentPath)
{
    const std::string warning = "toolkit component not available: received files are left in the incoming folder";
    component_ = LoadLibraryA(componentPath.c_str());
    if (component_ == nullptr) {
        logLine(warning + " (" + componentPath.string() + " not loaded, error " + std::to_string(GetLastError()) +
                ")");
        return;
    }
    auto registerClasses = lookUp<ToolkitRegistrationFunction>(component_, kRegisterExport);
    // A missing export counts as a failure (E_NOTIMPL), so the library is freed just as when
    // registration itself fails.
    HRESULT hr = registerClasses ? registerClasses() : E_NOTIMPL;
    if (FAILED(hr)) {
        logLine(warning + " (" + std::string(kRegisterExport) + " failed: " + hex(hr) + ")");
        FreeLibrary(component_);
        // Nulled so the destructor neither revokes nor frees it a second time.
        component_ = nullptr;
    }
}

Status ModuleSession::loadModule(const std::filesystem::path& modulePath)
{
    module_ = LoadLibraryA(modulePath.c_str());
    if (module_ == nullptr)
        return Status::failure("cannot load the module " + modulePath.string() + " (error " +
                               std::to_string(GetLastError()) + ")");
    auto getConfiguration = lookUp<GetDicomServerConfigurationFunction>(module_, kConfigurationExport);
    if (getConfiguration == nullptr)
        return Status::failure(modulePath.string() + " does not export " + kConfigurationExport);
    configuration_ = getConfiguration();
    if (configuration_ == nullptr)
        return Status::failure(std::string(kConfigurationExport) + " answered no configuration");
    return Status::ok();
}

HandOver ModuleSession::handOver(const std::string& handed, const std::string& callingAeTitle,
                                 const std::string& calledAeTitle, DurableSync* durability)
{
    return handOverFile(*configuration_, handed, callingAeTitle, calledAeTitle, durability);
}

ModuleSession::~ModuleSession()
{
    // Freeing the module first, then revoking the component's classes and freeing it, then leaving
    // COM, reverses open(); a component without the revoke export is only freed.
    configuration_ = nullptr;
    if (module_ != nullptr)
        FreeLibrary(module_);
    if (component_ != nullptr) {
        if (auto revokeClasses = lookUp<ToolkitRegistrationFunction>(component_, kRevokeExport))
            revokeClasses();
        FreeLibrary(component_);
    }
    if (comInitialized_)
        CoUninitialize();
}

} // namespace host
