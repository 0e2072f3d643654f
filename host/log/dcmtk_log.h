// DCMTK's own log messages (its oflog loggers) written through dicom-host's
// log: each message one line, prefixed like every other line and with its
// level ("dicom-host: DCMTK warning: ..."), control characters escaped, so a
// message quoting a peer's bytes cannot break the log apart.
//
// Call once at start, before any thread logs through DCMTK.
#ifndef HOST_DCMTK_LOG_H
#define HOST_DCMTK_LOG_H

namespace host {

// DCMTK's messages from warnings up, or from informational notes up when
// `verbose`.
void routeDcmtkLog(bool verbose);

} // namespace host

#endif // HOST_DCMTK_LOG_H
