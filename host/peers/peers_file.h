// The peers file: one INI section per remote AE, named by its AE title.
//
//   ; the CT in room 3
//   [CT_ROOM3]
//   addresses   = 10.0.0.7, 10.0.1.0/24, ct3.example.org
//   allow       = echo, store, commitment
//   certificate = sha256:5F:0A:...        (optional)
//   call        = 10.0.0.7:104            (optional)
//
// Before the first section one setting may stand: `open = yes|no` (unknown
// AE titles accepted with every right while the known ones are still
// checked). Whole-line comments start with ';' or '#'; a trailing comment
// starts with ';' or '#' after a space or tab (so a path may hold '#').
// Keys, rights and `any`/`none` are read without regard to letter case;
// section names are AE titles, trimmed of spaces and kept exactly.
// `addresses` and `allow` are required in every section ("addresses = any",
// "allow = none" say so explicitly); a key given twice is an error.
//
// Parsing is syntax only: host names are recognised but not resolved, and
// certificate files are named but not read (the table's load does both).
// Every failure is "<file>:<line>: <what is wrong>", values from the file
// quoted with bytes outside printable ASCII written as \xNN.
// Thread-safe: no shared state.
#ifndef HOST_PEERS_PEERS_FILE_H
#define HOST_PEERS_PEERS_FILE_H

#include "base/status.h"
#include "peers/peer.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host::peers {

struct PeersFile {
    std::filesystem::path file;
    bool open = false;                 // `open = yes`
    std::vector<Peer> peers;           // in the file's order
};

// `text` as the contents of `file`, which names it in messages and is the
// folder relative certificate file names start from.
Result<PeersFile> parsePeersFile(std::string_view text, const std::filesystem::path& file);

// Reads and parses `file`.
Result<PeersFile> readPeersFile(const std::filesystem::path& file);

} // namespace host::peers

#endif // HOST_PEERS_PEERS_FILE_H
