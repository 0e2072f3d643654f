/*
 * Maps rights to and from their lowercase names and finds the right a proposed abstract syntax
 * needs. parseRight and Rights::text both walk kAllRights through rightName, so that array sets
 * the names accepted and the order text() lists them in.
 */
#include "peers/rights.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace host::peers {

std::string_view rightName(Right right)
{
    switch (right) {
    case Right::echo:
        return "echo";
    case Right::store:
        return "store";
    case Right::commitment:
        return "commitment";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

std::optional<Right> parseRight(std::string_view word)
{
    for (Right right : kAllRights) {
        const std::string_view name = rightName(right);
        // Only the word is lowered, since the names are lowercase already. The four-iterator
        // std::equal also requires equal length, so "STORE" gives store, while "stor" or an empty
        // word gives nothing.
        if (std::equal(word.begin(), word.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return right;
    }
    return std::nullopt;
}

std::string Rights::text() const
{
    std::string text;
    for (Right right : kAllRights) {
        if (has(right))
            text += (text.empty() ? "" : ", ") + std::string(rightName(right));
    }
    return text.empty() ? "none" : text;
}

std::optional<Right> rightNeededFor(std::string_view abstractSyntaxUid)
{
    // The same list negotiation accepts storage contexts from.
    static const std::unordered_set<std::string_view> storageClasses = [] {
        // Built once, on first use. The views point at DCMTK's UID strings, so the strings
        // themselves are not copied.
        std::unordered_set<std::string_view> set;
        for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
            set.insert(dcmAllStorageSOPClassUIDs[i]);
        return set;
    }();
    if (abstractSyntaxUid == UID_VerificationSOPClass)
        return Right::echo;
    if (abstractSyntaxUid == UID_StorageCommitmentPushModelSOPClass)
        return Right::commitment;
    if (storageClasses.contains(abstractSyntaxUid))
        return Right::store;
    return std::nullopt;
}

bool Rights::allowsAbstractSyntax(std::string_view abstractSyntaxUid) const
{
    const auto needed = rightNeededFor(abstractSyntaxUid);
    return needed && has(*needed);
}

} // namespace host::peers
