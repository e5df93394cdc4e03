#pragma once
// Damage made in a real archive by editing its bytes, the same way for every
// archive the program reads (backups, share files): Python snippets that work
// on `b`, the archive's bytes as a bytearray. Standard tools (unzip -t)
// refuse each of them.
#include <string>
#include <vector>

namespace orvik::testing {

struct ZipDamage {
    std::string name;   // usable in a file name
    std::string patch;  // Python lines changing `b`
    bool directory;     // the directory itself is damaged (else one entry's local header)
};

// The entry changed by the local-header damages is the first whose name
// starts with `entry_prefix` (the archive must hold one, and one only).
inline std::vector<ZipDamage> zip_damages(const std::string& entry_prefix) {
    const std::string entry = "s = b'" + entry_prefix +
                              "'\nc = b.rfind(s) - 46\nl = b.find(s) - 30\n"
                              "assert b[c:c + 4] == b'PK\\x01\\x02' and b[l:l + 4] == b'PK\\x03\\x04'\n";
    return {
        // Both counts of the end record one lower, nothing else changed.
        {"counts-lowered",
         "e = b.rfind(b'PK\\x05\\x06')\nn = struct.unpack('<H', b[e + 10:e + 12])[0]\n"
         "struct.pack_into('<HH', b, e + 8, n - 1, n - 1)\n",
         true},
        {"central-name-changed", entry + "b[c + 46 + len(s)] ^= 1\n", false},
        {"local-name-changed", entry + "b[l + 30 + len(s)] ^= 1\n", false},
        {"local-flag-set", entry + "b[l + 6] |= 8\n", false},
    };
}

}  // namespace orvik::testing
