#!/usr/bin/env python3
"""Boots Debian's kernel in qemu-system-x86_64 with the Linux platform's
build in an initramfs, and checks what the guest reports (tests/vm/init.sh).

  vm.py mtdram BUILD WORK DEVTOOL         backend, library and tool on mtdram
  vm.py powercut BUILD WORK DEVTOOL CUTS  power cuts over block2mtd
  vm.py all BUILD WORK DEVTOOL CUTS       both

BUILD is the `linux` preset's build, WORK a directory of build/ for the
kernel (fetched once with apt-get download, unpacked with dpkg-deb -x), the
initramfs and the disk images; DEVTOOL a simulator build's apdesc, which
gives each model's flash geometry from the catalogue (never the host's
devices). A guest that does not finish in time is killed and fails.
"""
import atexit
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Models of the mtdram step: a model's whole flash and its "mfg" erase block.
MTDRAM_MODELS = ["VN-505", "VN-677"]
POWERCUT_MODEL = "VN-505"
MODULES = ["mtd", "mtdram", "block2mtd", "virtio_ring", "virtio", "virtio_pci_modern_dev",
           "virtio_pci_legacy_dev", "virtio_pci", "virtio_blk", "crc16", "mbcache", "jbd2",
           "crc32c_generic", "ext4"]
MODULE_DIRS = {"mtd": "drivers/mtd", "mtdram": "drivers/mtd/devices",
               "block2mtd": "drivers/mtd/devices", "virtio_blk": "drivers/block",
               "crc16": "lib", "mbcache": "fs", "jbd2": "fs/jbd2", "crc32c_generic": "crypto",
               "ext4": "fs/ext4"}
PROGRAMS = ["tools/apdesc/apdesc", "tests/board/board_flash_test", "tests/board/board_library_test"]


def log(*args):
    print("vm:", *args, flush=True)


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def kernel(work):
    """The unpacked kernel package: (vmlinuz, modules directory)."""
    root = work / "kernel"
    stamp = work / "kernel.stamp"
    if not stamp.exists():
        debs = work / "debs"
        shutil.rmtree(debs, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
        debs.mkdir(parents=True)
        depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], check=True,
                                 capture_output=True, text=True).stdout
        package = re.search(r"Depends: (linux-image-[0-9][^\s]*)", depends).group(1)
        sandbox = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
        log("fetching", package)
        run("apt-get", "download", "-qq", *sandbox, package, cwd=debs)
        for deb in debs.glob("*.deb"):
            run("dpkg-deb", "-x", str(deb), str(root))
        shutil.rmtree(debs)
        stamp.write_text(package + "\n")
    vmlinuz = next((root / "boot").glob("vmlinuz-*"))
    modules = next((root / "lib/modules").iterdir()) / "kernel"
    return vmlinuz, modules


def shared_libraries(binary):
    out = subprocess.run(["ldd", str(binary)], check=True, capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"=> (/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libs.append(Path(m.group(1)))
    return libs


def initramfs(build, work, modules):
    root = work / "initramfs"
    shutil.rmtree(root, ignore_errors=True)
    for d in ["bin", "lib", "lib64", "lib/modules", "etc"]:
        (root / d).mkdir(parents=True, exist_ok=True)
    shutil.copy2("/usr/bin/busybox", root / "bin/busybox")
    shutil.copy2(HERE / "init.sh", root / "init")
    libs = set()
    for p in PROGRAMS:
        binary = build / p
        shutil.copy2(binary, root / "bin" / binary.name)
        libs.update(shared_libraries(binary))
    for lib in libs:
        if lib.name.startswith("ld-linux"):
            shutil.copy2(lib, root / "lib64" / lib.name)
        else:
            shutil.copy2(lib.resolve(), root / "lib" / lib.name)
    for m in MODULES:
        shutil.copy2(modules / MODULE_DIRS.get(m, "drivers/virtio") / f"{m}.ko",
                     root / "lib/modules" / f"{m}.ko")
    image = work / "initramfs.cpio"
    files = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    with open(image, "wb") as out:
        run("cpio", "-o", "-H", "newc", "--quiet", cwd=root, input=files, stdout=out)
    return image


LIVE = set()  # the guests running, killed when the harness ends
STOPPING = threading.Event()  # set then: no guest starts any more


def kill_live_guests(*_):
    STOPPING.set()
    for g in list(LIVE):
        g.proc.kill()
    if _:
        sys.exit(1)


atexit.register(kill_live_guests)
signal.signal(signal.SIGTERM, kill_live_guests)
signal.signal(signal.SIGINT, kill_live_guests)


class Guest:
    """One qemu process; its serial console read line by line."""

    def __init__(self, vmlinuz, initrd, cmdline, kvm, disks=(), memory=512):
        if STOPPING.is_set():
            sys.exit(1)
        cmd = ["qemu-system-x86_64", "-nodefaults", "-no-reboot", "-display", "none",
               "-m", str(memory), "-smp", "1", "-serial", "stdio",
               "-kernel", str(vmlinuz), "-initrd", str(initrd),
               "-append", "console=ttyS0 panic=-1 quiet " + cmdline]
        cmd += ["-accel", "kvm", "-cpu", "host"] if kvm else ["-accel", "tcg"]
        for disk in disks:
            cmd += ["-drive", f"file={disk},format=raw,if=virtio,cache=writethrough"]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        LIVE.add(self)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, pattern, timeout):
        """The first line matching `pattern`, or None at the time limit or the end."""
        deadline = time.monotonic() + timeout
        seen = 0
        with self.cond:
            while True:
                for line in self.lines[seen:]:
                    if re.search(pattern, line):
                        return line
                seen = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or (not self.reader.is_alive() and seen == len(self.lines)):
                    return None
                self.cond.wait(min(left, 0.5))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        LIVE.discard(self)
        self.reader.join(5)

    def finish(self, timeout):
        """True when the guest reached its end in time; killed otherwise."""
        ended = self.wait_for(r"^VMTEST END", timeout) is not None
        try:
            self.proc.wait(10 if ended else 0.1)
        except subprocess.TimeoutExpired:
            pass
        self.kill()
        return ended


def choose_accel(vmlinuz, initrd):
    """KVM only when a probe guest with a short time limit boots under it."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    g = Guest(vmlinuz, initrd, "apdesc.test=probe", kvm=True)
    ok = g.wait_for(r"^VMTEST PROBE", 10) is not None
    g.kill()
    log("KVM" if ok else "KVM probe failed: TCG")
    return ok


def geometry(devtool, model, work):
    """(flash KiB, erase block KiB) of the model's first flash variant."""
    with tempfile.TemporaryDirectory(dir=work) as empty:
        out = subprocess.run([str(devtool), "show", model, "--json"], check=True,
                             capture_output=True, text=True,
                             env=dict(os.environ, APDESC_ROOT=empty)).stdout
    variant = json.loads(out)["hardware"]["flash_variants"][0]
    mfg = next(p for p in variant["partitions"] if p["name"] == "mfg")
    return variant["flash_size"] // 1024, mfg["block_size"] // 1024


def results(lines):
    passed = [l for l in lines if l.startswith("VMTEST PASS")]
    failed = [l for l in lines if l.startswith("VMTEST FAIL")]
    return passed, failed


def prepare(build, work):
    """The kernel, the initramfs and whether KVM may be used."""
    vmlinuz, modules = kernel(work)
    initrd = initramfs(build, work, modules)
    return vmlinuz, initrd, choose_accel(vmlinuz, initrd)


def mtdram(guest, work, devtool):
    vmlinuz, initrd, kvm = guest
    devices = ",".join(f"{m}:{':'.join(map(str, geometry(devtool, m, work)))}" for m in MTDRAM_MODELS)
    start = time.monotonic()
    g = Guest(vmlinuz, initrd, f"apdesc.test=mtdram apdesc.mtdram={devices}", kvm, memory=768)
    ended = g.finish(240)
    passed, failed = results(g.lines)
    (work / "mtdram.log").write_text("\n".join(g.lines) + "\n")
    for line in g.lines:
        if line.startswith("VMTEST MODEL") or line.startswith("VMTEST FAIL"):
            log(line[7:])
    if not ended:
        log("the guest did not finish: killed (log: %s)" % (work / "mtdram.log"))
    log(f"mtdram: {len(passed)} passed, {len(failed)} failed, "
        f"{time.monotonic() - start:.0f} s ({'KVM' if kvm else 'TCG'})")
    return 0 if ended and passed and not failed else 1


STATE = re.compile(r"^VMTEST STATE verify=(\w+) serial=(\S*) mac=(\S*) ccode=(\S*) tag=(\S*)")


def chain(name, vmlinuz, initrd, kvm, work, geometry_kib, cuts, rng, stats, lock):
    """One unit's flash under `cuts` power cuts, then a last boot that only
    checks. Adds to `stats`; writes the guests' consoles to work/powercut.log."""
    kib, erase_kib = geometry_kib
    work.mkdir(parents=True, exist_ok=True)
    flash, fs = work / "flash.img", work / "flashfs.img"
    with open(flash, "wb") as f:
        f.write(b"\xff" * (kib * 1024))
    with open(fs, "wb") as f:
        f.truncate(16 << 20)
    run("mke2fs", "-q", "-t", "ext4", "-F", str(fs), "16M")
    base = (f"apdesc.model={POWERCUT_MODEL} apdesc.variant=0 "
            f"apdesc.erase={erase_kib * 1024}")
    seq, done, begun = 0, None, None  # the last tag reported done, the one in flight
    want = None  # serial, MAC and country code of the first boot
    logs = []

    def count(key, message=None):
        with lock:
            stats[key] += 1
            if message:
                log(f"{name}: {message}")

    def judge(lines, boot):
        nonlocal want
        states = [m for m in map(STATE.match, lines) if m]
        if not states:
            count("failed", f"boot {boot}: no state reported")
            return None
        first, last = states[0], states[-1]
        if begun and begun != done and first.group(1) == "ok":
            count("new" if first.group(5) == begun else "old")
        if any(l.startswith("VMTEST TORN") for l in lines):
            count("torn")
        if any(l.startswith("VMTEST RESTORED") for l in lines):
            count("restored")
        ident = last.group(2, 3, 4)
        if want is None:
            want = ident
        # Every write reported done is on flash: the tag is the last one
        # done, or the one in flight when the power went; after a restore,
        # the last one done. Serial, MAC and country code never change.
        allowed = {done or "S" + want[0], begun} - {None}
        tags = [last.group(5)] + ([first.group(5)] if first.group(1) == "ok" else [])
        if last.group(1) != "ok" or ident != want or any(t not in allowed for t in tags):
            count("lost", f"boot {boot}: {last.group(0)} (done {done}, in flight {begun})")
            return None
        return last.group(5)

    def boot_once(final):
        g = Guest(vmlinuz, initrd,
                  f"{base} apdesc.test={'check' if final else 'powercut'} apdesc.seq={seq}",
                  kvm, disks=[flash, fs])
        if final:
            ended = g.finish(120)
        else:
            ended = g.wait_for(r"^VMTEST LOOP", 120) is not None
            if ended:
                time.sleep(rng.uniform(0.05, 3.0))
            g.kill()
        return ended, list(g.lines)

    for boot in range(cuts + 1):
        final = boot == cuts
        ended, lines = boot_once(final)
        if not ended and not any(l.startswith("VMTEST INIT") for l in lines):
            # The kernel never reached /init (a boot that hung in the kernel
            # or the emulator, before any of the project's code ran): the
            # same images are booted once more, and it is counted.
            count("retried", f"boot {boot}: the kernel did not reach /init; booted again")
            logs += [f"---- boot {boot} (the kernel did not reach /init)"] + lines
            ended, lines = boot_once(final)
        if not final:
            count("cuts")
        logs += [f"---- boot {boot}"] + lines
        if not ended:
            count("failed", f"boot {boot}: the guest did not get through its check: killed")
            continue
        # What this boot found on flash, checked, is what the next boots
        # must keep: a write in flight at the cut may have landed.
        done = judge(lines, boot) or done
        begun = None
        for l in lines:
            m = re.match(r"^VMTEST (BEGIN|DONE) tag=T(\d+)", l)
            if m:
                seq = max(seq, int(m.group(2)))
                if m.group(1) == "BEGIN":
                    begun = "T" + m.group(2)
                else:
                    done = "T" + m.group(2)
            if l.startswith("VMTEST FAIL"):
                count("failed", f"boot {boot}: {l}")
    (work / "powercut.log").write_text("\n".join(logs) + "\n")


def powercut(guest, work, devtool, cuts):
    """`cuts` power cuts shared by two units booted side by side."""
    vmlinuz, initrd, kvm = guest
    geo = geometry(devtool, POWERCUT_MODEL, work)
    seed = int(os.environ.get("APDESC_POWERCUT_SEED", time.time()))
    # old, new: cuts during a write after which flash held the image before
    # it or the one written (done, not yet reported)
    # retried: boots whose kernel never reached /init, booted once more
    stats = {"cuts": 0, "torn": 0, "restored": 0, "lost": 0, "failed": 0, "old": 0, "new": 0,
             "retried": 0}
    lock = threading.Lock()
    units = min(2, cuts) or 1
    start = time.monotonic()
    threads = [threading.Thread(target=chain, args=(
        f"unit {i}", vmlinuz, initrd, kvm, work / f"powercut-{i}", geo,
        cuts // units + (1 if i < cuts % units else 0), random.Random(seed + i), stats, lock),
        daemon=True) for i in range(units)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    log("power cuts (seed {seed}): {cuts} cuts, {torn} torn images found, {restored} restored, "
        "{lost} lost, {failed} failures; cut during a write: {old} kept the image before it, "
        "{new} held the new one; {retried} boots retried".format(seed=seed, **stats),
        f"({time.monotonic() - start:.0f} s, {'KVM' if kvm else 'TCG'}; "
        f"logs: {work}/powercut-*/powercut.log)")
    return 0 if stats["lost"] == 0 and stats["failed"] == 0 else 1


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in ("mtdram", "powercut", "all"):
        sys.exit(__doc__)
    what, build, work, devtool = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
    cuts = int(sys.argv[5]) if what != "mtdram" else 0
    work = work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    devtool = Path(devtool).resolve()
    guest = prepare(build.resolve(), work)
    status = 0
    if what in ("mtdram", "all"):
        status |= mtdram(guest, work, devtool)
    if what in ("powercut", "all") and cuts > 0:
        status |= powercut(guest, work, devtool, cuts)
    return status


if __name__ == "__main__":
    sys.exit(main())
