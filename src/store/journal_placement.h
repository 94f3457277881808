// Where a new journal file's inode lies. On ext2/3/4 a file's inode sits in an inode table
// block beside those of the files and folders made around the same time, and without a
// file-system journal, a flush of a file also writes its inode's table block whenever anything
// else in that block has changed. Every put changes the store folders' inodes and its entries',
// so a journal made beside them pays a second disk write on each of its flushes.
#pragma once

#include <filesystem>
#include <string_view>

namespace quor {

// Makes an empty file at path (which must not exist yet) with its inode away from those of the
// files and folders beside it: in a folder that ext4 places in another block group (one made in
// a folder marked as a top directory), then moved into place, which keeps the inode. false when
// no file was made there; the caller then makes it the plain way. Nothing else is left behind.
bool makeFileAwayFromItsNeighbours(const std::filesystem::path& path);

// The prefix of the scratch folders makeFileAwayFromItsNeighbours uses beside path: one that is
// still there belongs to a start that was cut off.
inline constexpr std::string_view kPlacementFolderPrefix = ".cv-place-";

}  // namespace quor
