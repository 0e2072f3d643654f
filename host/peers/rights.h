// What a peer may do on an association, and which of it each proposed
// presentation context needs. A right is granted for a whole service:
// `echo` for verification (C-ECHO), `store` for every storage SOP class,
// `commitment` for storage commitment (push model). Values; thread-safe.
#ifndef HOST_PEERS_RIGHTS_H
#define HOST_PEERS_RIGHTS_H

#include <optional>
#include <string>
#include <string_view>

namespace host::peers {

enum class Right : unsigned { echo = 1, store = 2, commitment = 4 };

// Every right, in the order they are listed.
constexpr Right kAllRights[] = {Right::echo, Right::store, Right::commitment};

// "echo", "store", "commitment".
std::string_view rightName(Right right);
// The right named `word`, without regard to letter case; nothing for any
// other word.
std::optional<Right> parseRight(std::string_view word);

class Rights {
public:
    // None.
    constexpr Rights() = default;
    static constexpr Rights all() { return Rights(7); }

    constexpr Rights with(Right right) const { return Rights(bits_ | static_cast<unsigned>(right)); }
    constexpr bool has(Right right) const { return (bits_ & static_cast<unsigned>(right)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    // Whether a presentation context for `abstractSyntaxUid` may be
    // accepted: the right it needs (rightNeededFor) is one of these. An
    // abstract syntax that no right covers is never allowed.
    bool allowsAbstractSyntax(std::string_view abstractSyntaxUid) const;
    // "echo, store, commitment", "none".
    std::string text() const;

    constexpr bool operator==(const Rights&) const = default;

private:
    constexpr explicit Rights(unsigned bits) : bits_(bits) {}
    unsigned bits_ = 0;
};

// The right a presentation context for `abstractSyntaxUid` needs: `echo` for
// the Verification SOP class, `commitment` for the Storage Commitment Push
// Model SOP class, `store` for every storage SOP class that negotiation
// accepts (DCMTK's list of them). Nothing for any other abstract syntax: no
// right covers it, and negotiation does not offer it.
std::optional<Right> rightNeededFor(std::string_view abstractSyntaxUid);

} // namespace host::peers

#endif // HOST_PEERS_RIGHTS_H
