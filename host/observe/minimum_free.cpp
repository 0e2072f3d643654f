/*
 * Turns --min-free text into a MinimumFree holding bytes or a percentage, and works out what it
 * keeps free on a given file system, in bytes and in inodes.
 */
#include "observe/minimum_free.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace host::observe {
namespace {

Status notASize(std::string_view text)
{
    return Status::failure("'" + std::string(text) +
                           "' is not a size (bytes, or a number with K, M, G or T: powers of 1024) "
                           "nor a percentage of the file system (such as 5%)");
}

} // namespace

std::uint64_t MinimumFree::bytesOn(const FileSystemSpace& space) const
{
    if (!isShare())
        return bytes;
    // The result is rounded up: 5% of 1001 bytes is 50.05, kept as 51.
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(space.sizeBytes) * percent / 100));
}

std::uint64_t MinimumFree::inodesOn(const FileSystemSpace& space) const
{
    // A size of 0 would divide by zero below.
    if (space.inodes == 0 || space.sizeBytes == 0 || isNone())
        return 0;
    const double share =
        isShare() ? percent / 100 : std::min(1.0, static_cast<double>(bytes) / static_cast<double>(space.sizeBytes));
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(space.inodes) * share));
}

std::string MinimumFree::text() const
{
    if (!isShare())
        return sizeText(bytes);
    char text[32];
    // %g drops trailing zeros: 5 prints "5%" and 2.5 prints "2.5%".
    std::snprintf(text, sizeof text, "%g%%", percent);
    return text;
}

Result<MinimumFree> parseMinimumFree(std::string_view text)
{
    // Digits with at most one '.', then one suffix character at most.
    size_t numberLength = 0;
    bool fraction = false;
    while (numberLength < text.size() &&
           ((text[numberLength] >= '0' && text[numberLength] <= '9') || (text[numberLength] == '.' && !fraction))) {
        fraction = fraction || text[numberLength] == '.';
        ++numberLength;
    }
    const std::string_view number = text.substr(0, numberLength);
    const std::string_view suffix = text.substr(numberLength);
    double value = 0;
    // "1.2.3" stops at the second '.', leaving ".3" as a two-character suffix, and is refused.
    if (number.empty() || number.front() == '.' || number.back() == '.' || suffix.size() > 1 ||
        std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc())
        return notASize(text);

    MinimumFree minimum;
    if (suffix == "%") {
        if (value >= 100)
            return Status::failure("'" + std::string(text) + "' leaves no room: a percentage must be below 100");
        minimum.percent = value;
        return minimum;
    }
    double multiplier = 1;
    if (!suffix.empty()) {
        const std::string_view units = "KMGT";
        // Clearing bit 0x20 turns an ASCII lowercase letter into its capital, and the index picks
        // the power: K 2^10, M 2^20, G 2^30, T 2^40.
        const size_t power = units.find(static_cast<char>(suffix[0] & ~0x20)); // either case
        if (power == std::string_view::npos)
            return notASize(text);
        multiplier = std::ldexp(1.0, 10 * static_cast<int>(power + 1));
    } else if (fraction) {
        // "1.5" alone is refused, while "1.5K" gives 1536.
        return Status::failure("'" + std::string(text) + "' is not a whole number of bytes");
    }
    // Fractions of a byte are dropped: "1.3K" is 1331.2, kept as 1331.
    const double bytes = std::floor(value * multiplier);
    if (bytes >= std::ldexp(1.0, 63))
        return Status::failure("'" + std::string(text) + "' is larger than any file system");
    minimum.bytes = static_cast<std::uint64_t>(bytes);
    return minimum;
}

} // namespace host::observe
