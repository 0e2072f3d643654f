#include "peers/ae_title.h"

namespace host::peers {

// Only spaces are trimmed, not tabs. A title of only spaces gives an empty view, which
// checkAeTitle rejects.
std::string_view trimAeTitle(std::string_view title)
{
    const auto first = title.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

Status checkAeTitle(std::string_view trimmedTitle)
{
    if (trimmedTitle.empty())
        return Status::failure("an AE title has at least one character other than a space");
    // Length is counted after trimming, so " ABC " is 3 characters; 17 characters fails.
    if (trimmedTitle.size() > kMaxAeTitleLength)
        return Status::failure("an AE title has at most 16 characters, this one " +
                               std::to_string(trimmedTitle.size()));
    // The backslash is tested first so that it gets its own message. It lies inside the printable
    // range that the next test accepts.
    for (char c : trimmedTitle) {
        if (c == '\\')
            return Status::failure("an AE title cannot hold a backslash");
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return Status::failure("an AE title holds printable ASCII characters only");
    }
    return Status::ok();
}

} // namespace host::peers
