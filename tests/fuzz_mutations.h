#pragma once

// Deterministic mutations of real inputs for replaying a fuzz entry in a test program: every
// prefix of each seed (each a heap copy of exactly that size, so ASan sees a read past it) and a
// fixed stream of random edits that favour the bytes text grammars and length fields steer on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

using FuzzBytes = std::vector<std::uint8_t>;

inline FuzzBytes FuzzBytesOf(std::string_view text) {
    return FuzzBytes(text.begin(), text.end());
}

// Calls `entry` on every prefix of every seed and on `edits` mutants per seed; returns the runs.
inline std::size_t ReplayMutations(const std::vector<FuzzBytes>& seeds, std::size_t edits,
                                   const std::function<void(const FuzzBytes&)>& entry) {
    static constexpr std::uint8_t kInteresting[] = {0x00, '\r', '\n', '=',  '\\', 'n',
                                                    ':',  '0',  'F',  '"',  '{',  '}',
                                                    0x7F, 0x80, 0xC3, 0xE2, 0xF0, 0xFF};
    std::mt19937 random(20261212);
    std::size_t runs = 0;
    for (const FuzzBytes& seed : seeds) {
        for (std::size_t cut = 0; cut <= seed.size(); ++cut, ++runs)
            entry(FuzzBytes(seed.begin(), seed.begin() + cut));
        for (std::size_t e = 0; e < edits; ++e, ++runs) {
            FuzzBytes m = seed;
            const int steps = 1 + static_cast<int>(random() % 4);
            for (int s = 0; s < steps; ++s) {
                const std::size_t at = m.empty() ? 0 : random() % m.size();
                switch (random() % 6) {
                    case 0:  // overwrite with a byte the grammars steer on
                        if (!m.empty()) m[at] = kInteresting[random() % sizeof kInteresting];
                        break;
                    case 1:  // any byte
                        if (!m.empty()) m[at] = static_cast<std::uint8_t>(random());
                        break;
                    case 2:  // insert
                        m.insert(m.begin() + at, kInteresting[random() % sizeof kInteresting]);
                        break;
                    case 3:  // erase a run
                        if (!m.empty())
                            m.erase(m.begin() + at,
                                    m.begin() + std::min(m.size(), at + 1 + random() % 16));
                        break;
                    case 4: {  // repeat a run many times: long lines, long values, big counts
                        const std::size_t len = std::min<std::size_t>(
                            m.size() - std::min(at, m.size()), 1 + random() % 64);
                        FuzzBytes run(m.begin() + at, m.begin() + at + len);
                        for (std::size_t r = random() % 40; r > 0; --r)
                            m.insert(m.begin() + at, run.begin(), run.end());
                        break;
                    }
                    default:  // flip a bit
                        if (!m.empty()) m[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                        break;
                }
            }
            entry(m);
        }
    }
    return runs;
}
