/*
 * Owns the module's one plugin object: it is created on the first obtainPluginInstance call and
 * cleared through forgetPluginInstance by its destructor, so a later call creates a fresh one.
 */
#include "plugin/module_instance.h"

#include "plugin/dicom_server_ini_file_plugin.h"

namespace {
DicomServerIniFilePlugin* pluginInstance = nullptr;
}

DicomServerIniFilePlugin* obtainPluginInstance()
{
    if (!pluginInstance)
        pluginInstance = new DicomServerIniFilePlugin;
    return pluginInstance;
}

void destroyPluginInstance()
{
    // The destructor clears pluginInstance through forgetPluginInstance.
    delete pluginInstance;
}

void forgetPluginInstance(const DicomServerIniFilePlugin* plugin)
{
    if (pluginInstance == plugin)
        pluginInstance = nullptr;
}
