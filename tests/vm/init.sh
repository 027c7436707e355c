#!/bin/busybox sh
# The guest's /init for ./run vm: a real kernel's MTD devices under the
# apdesc tool, the library's test programs and the Linux platform. What it
# finds goes to the serial console as "VMTEST PASS|FAIL NAME" lines; the
# harness on the host reads them. The kernel command line says what to run:
#   apdesc.test=probe     print "VMTEST PROBE" and power off
#   apdesc.test=mtdram    the backend, library and tool on mtdram, one model
#                         after another: apdesc.mtdram=MODEL:KIB:ERASE_KIB,...
#   apdesc.test=powercut  block2mtd over /dev/vda, /flash on /dev/vdb: check
#                         what the last boot left, then write until killed
#   apdesc.test=check     the same check, then power off
/bin/busybox mkdir -p /proc /sys /dev /tmp /var/lock /flash /bin /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mount -t tmpfs lock /var/lock
export PATH=/bin:/sbin:/usr/bin:/usr/sbin LD_LIBRARY_PATH=/lib
exec >/dev/ttyS0 2>&1
# The first line: the kernel reached /init (the harness tells a boot that
# hung in the kernel or the emulator from one that hung here).
echo "VMTEST INIT"

param() {
  tr ' ' '\n' </proc/cmdline | sed -n "s/^apdesc\.$1=//p" | tail -n 1
}

finish() {
  echo "VMTEST END"
  sync
  poweroff -f
}

pass() { echo "VMTEST PASS $1"; }
fail() { echo "VMTEST FAIL $1${2:+: $2}"; }

# check NAME COMMAND...: one result line for a command's exit status.
check() {
  local name=$1
  shift
  if "$@" >/tmp/out 2>&1; then pass "$name"; else fail "$name"; cat /tmp/out; fi
}

# expect NAME WANT COMMAND...: the command's output must be WANT.
expect() {
  local name=$1 want=$2 got
  shift 2
  got=$("$@" 2>&1)
  if [ "$got" = "$want" ]; then pass "$name"; else fail "$name" "got '$got', want '$want'"; fi
}

# gtests PROGRAM: each case in a process of its own, as CTest runs them.
gtests() {
  local prog=$1 suite= line
  for line in $("$prog" --gtest_list_tests | sed 's/ *#.*//; s/^ *//'); do
    case $line in
      *.) suite=$line ;;
      *) check "$(basename "$prog").$suite$line" "$prog" --gtest_filter="$suite$line" ;;
    esac
  done
}

M=/lib/modules
insmod_all() {
  local m
  for m in "$@"; do insmod "$M/$m.ko" || fail "insmod $m"; done
}

# The flash erased: every byte 0xFF.
erase_flash() {
  local size
  size=$(cat /sys/class/mtd/mtd0/size)
  tr '\000' '\377' </dev/zero | dd of=/dev/mtd0 bs=65536 count=$((size / 65536)) 2>/dev/null
}

SERIAL=VN5050042
MAC=02:56:4e:00:47:42
COUNTRY=US

mtdram_model() {
  local model=$1 kib=$2 erase_kib=$3
  echo "VMTEST MODEL $model ${kib} KiB, erase block $erase_kib KiB"
  rmmod mtdram 2>/dev/null
  insmod "$M/mtdram.ko" total_size="$kib" erase_size="$erase_kib" || fail "mtdram $model"
  mkdir -p /etc/apdesc
  printf 'model=%s\nvariant=0\ndevice=/dev/mtd0\n' "$model" >/etc/apdesc/board
  rm -rf /flash/config
  gtests /bin/board_flash_test
  erase_flash
  check "$model provision" apdesc provision serial=$SERIAL wired-mac=$MAC --country $COUNTRY
  export APDESC_BOARD_MODEL=$model APDESC_BOARD_SERIAL=$SERIAL APDESC_BOARD_MAC=$MAC
  printf '# module level\n424 3\n17=7\n' >/etc/apdesc/log-levels
  gtests /bin/board_library_test
  rm /etc/apdesc/log-levels
  check "$model default log levels" /bin/board_library_test --gtest_filter=Logging.DefaultLevelsWithoutAFile
  expect "$model show" "$model" sh -c "apdesc show --json | sed -n 's/^  \"model\": \"\(.*\)\",/\1/p'"
  check "$model mfg" apdesc mfg
  expect "$model mfg get" "$SERIAL $MAC" sh -c "apdesc mfg get serial wired-mac | tr '\n' ' ' | sed 's/ $//'"
  check "$model ccode set" apdesc ccode set DE
  expect "$model ccode get" DE apdesc ccode get
  check "$model inventory set" apdesc inventory set mfg service-tag=SEDIT1
  expect "$model inventory get" SEDIT1 apdesc inventory get mfg service-tag
  check "$model inventory set again" apdesc inventory set mfg service-tag=SEDIT2
  check "$model inventory history" apdesc inventory history
  check "$model inventory restore" apdesc inventory restore
  expect "$model restored" SEDIT1 apdesc inventory get mfg service-tag
  check "$model inventory verify" apdesc inventory verify mfg
  check "$model regdomain" apdesc regdomain
  # A kernel without the AP's flash driver refuses the /proc/mtd commands;
  # the write goes on and is not reported as failed because of it.
  expect "$model proc/mtd untouched" "dev:    size   erasesize  name" sh -c 'head -n 1 /proc/mtd'
}

# ---- power cuts -----------------------------------------------------------
# What the tool reported, what flash holds, and the binding, one line:
#   VMTEST STATE verify=ok|bad serial=S mac=M ccode=C tag=T
state() {
  local verify=bad
  apdesc inventory verify mfg >/tmp/verify 2>&1 && verify=ok
  echo "VMTEST STATE verify=$verify serial=$(apdesc mfg get -d - serial 2>/dev/null)" \
    "mac=$(apdesc mfg get -d - wired-mac 2>/dev/null) ccode=$(apdesc mfg get -d - ccode 2>/dev/null)" \
    "tag=$(apdesc mfg get -d - service-tag 2>/dev/null)"
}

# Brings back the last state the tool reported: on a torn "mfg", inventory
# restore without an argument writes the last good image of the history.
restore_last() {
  apdesc inventory restore
}

powercut_setup() {
  insmod_all virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk \
    crc16 mbcache jbd2 crc32c_generic ext4
  local i=0
  while [ ! -b /dev/vda ] || [ ! -b /dev/vdb ]; do
    i=$((i + 1))
    [ $i -le 50 ] || { fail "no /dev/vda and /dev/vdb"; finish; }
    sleep 0.1
  done
  insmod "$M/block2mtd.ko" block2mtd=/dev/vda,$(param erase) || fail "block2mtd"
  mount -t ext4 -o sync,data=journal /dev/vdb /flash || fail "mount /flash"
  mkdir -p /flash/config
}

powercut_check() {
  if ! apdesc mfg get serial >/dev/null 2>&1 && [ ! -e /flash/config/provisioned ]; then
    erase_flash
    check "provision" apdesc provision serial=$SERIAL wired-mac=$MAC --country $COUNTRY
    touch /flash/config/provisioned
    sync
  fi
  state
  if ! apdesc inventory verify mfg >/dev/null 2>&1; then
    echo "VMTEST TORN"
    if restore_last >/tmp/out 2>&1; then echo "VMTEST RESTORED"; else cat /tmp/out; fi
    state
  fi
}

powercut_loop() {
  local n=$(param seq)
  echo "VMTEST LOOP"
  while :; do
    n=$((n + 1))
    echo "VMTEST BEGIN tag=T$n"
    if apdesc inventory set mfg service-tag=T$n >/tmp/out 2>&1; then
      echo "VMTEST DONE tag=T$n"
    else
      fail "write T$n"
      cat /tmp/out
    fi
  done
}

# The tool built for the board has no simulator commands and no --root.
tool_of_the_board() {
  expect "tool has no sim commands" 2 sh -c 'apdesc sim create x --model VN-505 >/dev/null 2>&1; echo $?'
  expect "tool has no --root" 2 sh -c 'apdesc --root /tmp show >/dev/null 2>&1; echo $?'
  expect "tool without a board" 1 sh -c 'rm -f /etc/apdesc/board; apdesc mfg >/dev/null 2>&1; echo $?'
}

case $(param test) in
  probe) echo "VMTEST PROBE" ;;
  mtdram)
    insmod_all mtd
    tool_of_the_board
    for device in $(param mtdram | tr ',' ' '); do
      IFS=: read -r model kib erase_kib <<EOS
$device
EOS
      mtdram_model "$model" "$kib" "$erase_kib"
    done
    ;;
  powercut)
    insmod_all mtd
    powercut_setup
    powercut_check
    powercut_loop
    ;;
  check)
    insmod_all mtd
    powercut_setup
    powercut_check
    ;;
  *) fail "apdesc.test=$(param test)" "unknown" ;;
esac
finish
