# File systems the store is measured and tortured on, as users have them: a journaled ext4
# (mkfs.ext4's defaults, data=ordered), btrfs and XFS, each in an image file on a loop device,
# beside this machine's own disk. Sourced by scripts/store-filesystems.sh and
# scripts/torture.sh; needs root (losetup, mount) and btrfs-progs, xfsprogs, e2fsprogs.
#
#   loop_fs_mount KIND MiB   mounts a new file system at the folder it sets loop_fs_folder to
#                            (KIND: ext4 btrfs xfs, or disk: a folder on the disk TMPDIR is
#                            on, nothing mounted). Not in $(…): it records what to clean up
#                            With loop_fs_through=fuse the loop device sits on the image served
#                            as a disk by bench/virtual_disk (built when FUSE's headers are
#                            there), whose writes and flushes reach this machine's disk as a
#                            partition's do; by default it sits on the image file itself, whose
#                            flushes also write the image's inode (see bench/virtual_disk.c)
#   loop_fs_fill FOLDER MiB  fills the file system of FOLDER until about MiB are left free
#   loop_fs_cleanup          unmounts and removes all that loop_fs_mount made
#
# The images live on this machine's disk, written out in full before mkfs: a sparse image would
# make the disk under it allocate blocks (its own metadata) at the first write of each, which a
# real partition never does. The loop devices use direct I/O, so a flush inside reaches the disk
# as one flush, not through a second page cache. Nothing discards: a discard would punch holes
# in the image again (btrfs would by default, discard=async, where the disk says it can).

loop_fs_kinds=(disk ext4 btrfs xfs)
loop_fs_made=()     # folders, mounted or not, in the order they were made
loop_fs_images=()

loop_fs_mount() {
  local kind=$1 mib=$2 work folder image device
  loop_fs_folder=
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/quor-fs-$kind-XXXXXX") || return 1
  loop_fs_made+=("$work")
  folder=$work/mnt
  mkdir -p "$folder"
  if [[ $kind == disk ]]; then
    loop_fs_folder=$folder
    return 0
  fi
  image=$work/image
  loop_fs_images+=("$image")
  dd if=/dev/zero of="$image" bs=1M count="$mib" conv=fsync status=none || return 1
  case $kind in
    ext4) mkfs.ext4 -q -F -E nodiscard "$image" ;;
    btrfs) mkfs.btrfs -q -f -K "$image" ;;
    xfs) mkfs.xfs -q -f -K "$image" ;;
    *) echo "quor: unknown file system $kind (one of: ${loop_fs_kinds[*]})" >&2; return 1 ;;
  esac >/dev/null || return 1
  local backing=$image
  if [[ ${loop_fs_through:-file} == fuse ]]; then
    mkdir -p "$work/disk"
    "${QUOR_BUILD_DIR:-build}/bench/virtual_disk" "$image" "$work/disk" &
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      [[ -e $work/disk/disk ]] && break
      sleep 0.05
    done
    backing=$work/disk/disk
    [[ -e $backing ]] || { echo "quor: the FUSE disk did not start" >&2; return 1; }
  fi
  device=$(losetup --find --show --direct-io=on "$backing") || return 1
  local options=
  [[ $kind == btrfs ]] && options=-onodiscard
  mount $options "$device" "$folder" || { losetup -d "$device"; return 1; }
  # The loop device goes with the last unmount.
  losetup -d "$device"
  chmod 0700 "$folder"
  loop_fs_folder=$folder
}

loop_fs_fill() {
  local folder=$1 leave=$2 free
  # Free blocks, not available ones: the store runs as root here, and root also writes into
  # the blocks ext4 keeps in reserve (5%).
  free=$(stat -f -c '%f %S' "$folder" | awk '{print int($1 * $2 / 1048576)}')
  if ((free > leave)); then
    if ! fallocate -l $(((free - leave) * 1024 * 1024)) "$folder/filler" 2>/dev/null; then
      # btrfs counts space it keeps for its own metadata as free: the filler runs out first,
      # and then gives back what was to be left.
      dd if=/dev/zero of="$folder/filler" bs=1M count=$((free - leave)) status=none 2>/dev/null || {
        local size
        size=$(stat -c %s "$folder/filler")
        truncate -s $((size > leave * 1048576 ? size - leave * 1048576 : 0)) "$folder/filler"
      }
    fi
  fi
  sync -f "$folder"
}

loop_fs_cleanup() {
  local work
  for work in "${loop_fs_made[@]}"; do
    # A file system still busy (a writer being killed) is let go once it is free; nothing
    # inside it is removed one by one.
    if mountpoint -q "$work/mnt"; then umount "$work/mnt" 2>/dev/null || umount -l "$work/mnt"; fi
    # A FUSE disk goes once its loop device has let go of it; its server then ends.
    if [[ -d $work/disk ]] && mountpoint -q "$work/disk"; then
      local tries
      for ((tries = 0; tries < 50; tries++)); do
        umount "$work/disk" 2>/dev/null && break
        sleep 0.1
      done
      mountpoint -q "$work/disk" && umount -l "$work/disk"
    fi
    rm -rf --one-file-system "$work"
  done
  loop_fs_made=()
  loop_fs_images=()
}

# What the folder's file system is, for the logs: type and mount options.
loop_fs_describe() {
  findmnt -n -o FSTYPE,OPTIONS --target "$1"
}
