// Whether a host holds the data folder: a running host holds the folder's lock from before its
// window opens until its last write is done. The C library only, for quor as well as
// quor-launcher.
#pragma once

namespace quor::launcher {

// True when no process holds the lock of the folder at path, or the folder does not exist yet;
// false when one does, or the folder cannot be opened to tell.
bool dataFolderIsFree(const char* path);

}  // namespace quor::launcher
