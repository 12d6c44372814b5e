#!/bin/sh
# mount, umount, df and du on tmpfs and on a loop-mounted ext2 image.
. /test/board/lib.sh
mkdir -p /mnt/t /mnt/e
check mount_tmpfs mount -t tmpfs -o size=1m tmpfs /mnt/t
output_has listed_in_mounts '^tmpfs /mnt/t tmpfs rw' cat /proc/mounts
output_has df_shows_size '^tmpfs  *1024  *0  *1024  *0% /mnt/t$' df /mnt/t
dd if=/dev/zero of=/mnt/t/f bs=1024 count=100 2>/dev/null
# tmpfs allocates whole pages (16 KiB on this board): du and df agree on what is used.
used=$(du -k /mnt/t/f | while read size name; do echo $size; done)
output_has df_used_matches_du "^tmpfs  *1024  *$used  *" df /mnt/t
case $used in 100|112|104) pass du_counts_allocated_blocks ;; *) fail du_counts_allocated_blocks "$used" ;; esac
check remount_read_only mount -o remount,ro /mnt/t
output_has write_refused 'Read-only file system' sh -c 'echo x > /mnt/t/g'
check umount_tmpfs umount /mnt/t
output_lacks gone_from_mounts ' /mnt/t ' cat /proc/mounts

insmod /lib/modules/loop.ko 2>/dev/null
check mount_ext2_image mount -t ext2 /test/ext2.img /mnt/e
output_has image_content 'hello from ext2' cat /mnt/e/hello.txt
output_has loop_device_used '^/dev/loop[/0-9]* /mnt/e ext2' cat /proc/mounts
output_has df_ext2_size '^/dev/loop/0  *1979  *[0-9][0-9]*  *[0-9][0-9]*  *[0-9]*% /mnt/e$' df /mnt/e
output_has du_directory '^4[0-9]	/mnt/e/dir$' du -k /mnt/e/dir
check write_to_image sh -c 'echo written > /mnt/e/new.txt'
check umount_ext2 umount -d /mnt/e
check mount_again_read_only mount -t ext2 -o ro /test/ext2.img /mnt/e
output_has written_file_kept 'written' cat /mnt/e/new.txt
output_has mounted_read_only ' /mnt/e ext2 ro' cat /proc/mounts
check umount_by_directory umount -d /mnt/e
output_has umount_not_mounted "umount: can't umount /mnt/e: Invalid argument" umount /mnt/e
# Without a type the kernel's list is tried in order.
check mount_probes_type mount -o ro /test/ext2.img /mnt/e
output_has probed_type ' /mnt/e ext[24] ro' cat /proc/mounts
umount /mnt/e
# Without -d the loop device stays attached to the image.
output_has plain_umount_keeps_loop 'ext2.img' cat /sys/block/loop0/loop/backing_file
rmmod loop 2>/dev/null  # still held by the image left attached above
finish
