// Removing a whole bundle folder without holding up the caller. A build's folder can hold
// thousands of files, and removing them one by one takes seconds on a slow disk; the prune runs
// on the main thread while the window starts. So the folder first leaves its place under a
// name no build can have, at once and in one step, and is removed behind the caller's back.
#pragma once

#include <filesystem>
#include <string_view>

namespace quor {

// Moves folder aside within its parent and removes it on a thread of its own. Where it cannot
// be moved, it is removed here and now. Either way it is gone from its place on return. What a
// crash or a quit leaves of it is found by isDiscardedLeftover at a later prune.
void discardFolder(const std::filesystem::path& folder);

// Whether a name in a bundles folder is what discardFolder left behind in an earlier run, or in
// another process, and not a removal this process still has under way.
bool isDiscardedLeftover(std::string_view name);
bool isDiscardedName(std::string_view name);

// How many removals of this process are still running (tests wait for none).
int discardsUnderWay();

}  // namespace quor
