/*
 * Decides whether an address item of the peers file is written as a host name, and resolves such
 * names through getaddrinfo. looksLikeHostName walks the text one dot-separated label at a time.
 * resolveHostName turns the returned list into distinct IpAddress values, dropping entries of any
 * family IpAddress does not handle.
 */
#include "peers/host_names.h"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace host::peers {

bool looksLikeHostName(std::string_view text)
{
    // One trailing dot is dropped before the length check, so "a.b." counts as 3 characters;
    // "a.b.." still ends in an empty label and fails.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    std::string_view lastLabel;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63)
            return false;
        const bool allowed = std::all_of(label.begin(), label.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
        if (!allowed)
            return false;
        lastLabel = label;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return !std::all_of(lastLabel.begin(), lastLabel.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

Result<std::vector<IpAddress>> resolveHostName(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type; the service is
    // null because only addresses are wanted.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    // With EAI_SYSTEM the cause is in errno, not in gai_strerror's text.
    if (error != 0)
        return Status::failure(error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error));
    // Frees the list on every return below, including the one for no usable address.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto address = IpAddress::fromSocketAddress(*entry->ai_addr);
        // Skips families that fromSocketAddress rejects, and repeats; a mapped IPv6 result is
        // already folded to IPv4, so it collapses with the same IPv4 entry.
        if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
            addresses.push_back(*address);
    }
    if (addresses.empty())
        return Status::failure("the name has no IPv4 or IPv6 address");
    return addresses;
}

} // namespace host::peers
