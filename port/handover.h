// A file handed from a second start of the program to the instance that runs: a local socket beside
// the single-instance lock, in the user's private runtime folder. What travels is one absolute path,
// nothing else; the receiver only shows it to the user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace port {

// Paths longer than this are refused by both sides.
inline constexpr size_t kHandOverMaxPath = 4096;

// Opens the listening end for `name` (the single-instance lock's name). Only the process that holds
// that lock may call it: a leftover socket of an instance that has ended is replaced. Answers a
// non-blocking, close-on-exec descriptor, or -1 when no channel can be had.
int ListenForHandOver(std::u16string_view name);

// Takes one waiting hand-over from `listener`, if any: a sender of another user, a message that is
// not one path, or one that does not arrive within a second is refused. `take` gets the path once
// the sender has been told it was taken. False when nothing was taken.
bool AcceptHandOver(int listener, const std::function<void(const std::string& path)>& take);

// Hands `path` (absolute) to the instance that listens for `name`. True once that instance has taken
// it; false when none listens, it belongs to someone else, or it did not answer within `waitMs`.
bool SendHandOver(std::u16string_view name, const std::string& path, int waitMs);

// Where the channel for `name` lies ("" when there is no private folder for it).
std::string HandOverPath(std::u16string_view name);

}  // namespace port
