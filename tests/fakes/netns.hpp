// A network of a test's own: the test runs again in a copy of its program inside a new
// user and network namespace (`unshare -rn`), where only a loopback device exists and
// every address the test adds to it stays inside. Scans of whole networks and of every
// port run there, so they reach nothing but the fakes the test started.
//
//     TEST(Scan, FindsTheFake) {
//         if (testkit::netns::ran_inside()) return;      // outside: ran the copy, checked it
//         testkit::netns::ip({"addr", "add", "10.77.0.23/24", "dev", "lo"});
//         fakes::HolyricsFake fake;
//         fake.start_at("10.77.0.23", 8091);
//         ...
//     }
#pragma once

#include <string>
#include <vector>

namespace testkit::netns {

// True inside the namespace (the copy), with the loopback device up.
bool inside();

// Outside: runs the current test in a copy of this program inside a new namespace,
// expects it to pass, and returns true (the caller returns). Inside: returns false.
bool ran_inside();

// Replaces this process with a copy of it inside a new namespace, with the same
// arguments; does nothing inside. For programs that must run wholly inside (benchmarks).
void become_inside();

// Runs `ip` with these arguments inside the namespace; throws when it fails.
void ip(const std::vector<std::string>& args);

}  // namespace testkit::netns
