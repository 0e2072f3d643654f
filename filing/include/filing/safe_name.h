// isSafeRelativeName: whether a built relative name names an ordinary file
// under the storage root on Windows and on Linux alike.
//
// Attribute values and AE titles come from the network and are inserted into
// the name as they are, so a value could otherwise climb out of the storage
// root, or name something that is no file at all, and a file reported as
// filed would be lost or hidden. A name is unsafe when:
//
// - any of its components (split at every '\' and '/') consists only of dots
//   and spaces (".", "..", "...", ".. "): Windows drops trailing dots and
//   spaces, so all of these can name the current or the parent folder.
//   Empty components (two separators in a row) are safe;
// - any component is a reserved device name of Windows: NUL, CON, PRN, AUX,
//   COM0 to COM9, LPT0 to LPT9, COM and LPT followed by a superscript 1, 2 or
//   3, CONIN$ and CONOUT$, in any letter case, also with an extension
//   ("nul.dcm") and with trailing dots or spaces ("CON. ", "nul .dcm"). Windows
//   turns such a path into the device whatever folder precedes it: a move
//   into NUL swallows the file. Names that only contain one (CONSOLE, NULL,
//   COM10, AUX1, xCON) are ordinary;
// - it holds a ':' anywhere (on NTFS, "PAT:x.dcm" writes into a hidden
//   stream of the file "PAT"), or a control character (0x00 to 0x1F, 0x7F),
//   which Windows refuses in file names and which Linux would put into
//   folder names raw.
//
// The superscript digits are matched as the module's narrow text can hold
// them: a single byte 0xB9, 0xB2, 0xB3 (Windows-1252 and the other
// Windows code pages that have them) or the UTF-8 pairs C2 B9, C2 B2, C2 B3
// (a system whose ANSI code page is UTF-8, as the POSIX stand-in's is). The
// check is the same on every platform and needs no code page: where such a
// byte means another character, the name is refused all the same, which
// loses nothing.
#ifndef FILING_SAFE_NAME_H
#define FILING_SAFE_NAME_H

#include <string_view>

namespace filing {

bool isSafeRelativeName(std::string_view relativeName);

} // namespace filing

#endif // FILING_SAFE_NAME_H
