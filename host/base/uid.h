// The form of a DICOM UID, as peers send them: checked wherever a peer's UID
// decides what the server does.
#ifndef HOST_BASE_UID_H
#define HOST_BASE_UID_H

#include <string_view>

namespace host {

// Whether `uid` is a UID: 1 to 64 characters, digits and dots, no empty
// component.
inline bool isUid(std::string_view uid)
{
    if (uid.empty() || uid.size() > 64 || uid.front() == '.' || uid.back() == '.')
        return false;
    char previous = 0;
    for (const char c : uid) {
        if ((c < '0' || c > '9') && c != '.')
            return false;
        if (c == '.' && previous == '.')
            return false;
        previous = c;
    }
    return true;
}

} // namespace host

#endif // HOST_BASE_UID_H
