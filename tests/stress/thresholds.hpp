#pragma once
// What a user needs from the program under hostile input and faults, one
// number per need. These are set from what the user would notice, not from
// what one machine measured: the suite must pass on a loaded 2-core machine.
// A sanitizer build runs several times slower and larger, so its latency and
// memory bounds are scaled (see forBuild).

namespace velderhop::stress {

struct Thresholds {
    // The control page polls every 3 s and a person clicks; a quarter of a
    // second is the most a reply may take before the page feels stuck.
    double apiP99Ms = 250;
    // No single reply may take so long that the page shows a failure.
    double apiMaxMs = 2000;
    // A relay of a handful of consoles has no business growing past this,
    // however much garbage arrives (the program keeps one 64 KiB receive
    // buffer per session and a few per batch).
    double peakRssMiB = 128;
    // The read-header time-out is 5 s; a slow client must be cut soon after
    // it, even on a busy machine.
    double headerCutMinS = 4.5;
    double headerCutMaxS = 8;
    // After a flood or an outage ends, a console's game must work again at
    // once: every datagram of a check burst must come back, within this long.
    double recoveryS = 3;
    // Ctrl+C must end the program promptly (it stops the link, then gives
    // open requests 2 s).
    double sigintExitS = 4;
    // While a console cannot reach the remote, the log must stay readable:
    // a burst of failures is a handful of lines, not one per datagram.
    double outageLogLines = 20;
    // A program that has run out of descriptors waits; it must not spin.
    double exhaustedCpuShare = 0.5;
    // Endless request lines from a few clients: each may fill one read
    // buffer of the control server (about 1.1 MiB) and no more, so memory
    // grows by a few MiB, never by what they send.
    double httpAbuseGrowthMiB = 32;
    // Idle connections that once sent a large header: the server keeps no
    // buffer between requests, so they hold next to nothing.
    double httpIdleHeldMiB = 16;
    // A flood of source ports from one host must hold no more sessions than
    // a console could need (one, two while it rejoins; eight with room).
    double sessionsFromOneHost = 8;
    // However many hosts send, the sessions stay those of a household.
    double sessionsInTotal = 256;
    // Memory while the session caps are full: the program's own few MiB
    // plus a few KiB a session, far from what ends in the out-of-memory
    // killer on a small board.
    double sessionFloodRssMiB = 48;
    // A stranger who makes the program answer a claimed source gets no more
    // pongs than a console pinging many times a second would.
    double pongsPerSecondToOneAddress = 20;
    double pongsPerSecondInTotal = 2000;
    // A session the remote never answered ends after 20 s of silence; its
    // task notices within a second. With slack for a loaded machine.
    double unansweredEndS = 30;
};

inline Thresholds forBuild(bool sanitized) {
    Thresholds t;
    if (sanitized) {
        t.apiP99Ms *= 2;
        t.apiMaxMs *= 2;
        t.peakRssMiB *= 4;  // shadow memory and quarantine
        t.sessionFloodRssMiB *= 4;
        t.sigintExitS += 2;
        // AddressSanitizer keeps up to 256 MiB of freed memory in quarantine.
        t.httpAbuseGrowthMiB += 256;
        // Freed headers also leave their shadow memory and ASan's allocator
        // caches (about a fifth of the ~100 MiB the big headers took).
        t.httpIdleHeldMiB += 256 + 64;
    }
    return t;
}

}  // namespace velderhop::stress
