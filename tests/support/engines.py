"""Real job engines on this machine, for the cluster tests and the scaling
benchmark: a one-node Slurm cluster (munge, slurmctld, slurmd) and sshd
hosts with a GNU parallel sshloginfile. Everything listens on 127.0.0.1 only
(checked from /proc), lives in one scratch folder, and is stopped by its process
id when the `with` block ends, however it ends. Needs root.

    with Engines(folder) as engines:
        engines.env          # SLURM_CONF, HOME, and PARALLEL_SSH (ssh with the
                             # hosts' own config) for sbatch and parallel
        engines.hosts_file   # the sshloginfile: plain host names, one a line
        engines.dead_host    # a host name whose port refuses every connection
        engines.bare_host    # a host whose logins find no bitrell-frames
"""

import os
import signal
import socket
import subprocess
import time

LOOPBACK_HEX = "0100007F"  # 127.0.0.1 as /proc/net/tcp writes it


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.2)


def listening_addresses(pid):
    """The local addresses ("HEXADDR:HEXPORT") of pid's listening TCP sockets."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    found.append(fields[1])
    return found


class Engines:
    def __init__(self, folder, cpus=None):
        self.folder = folder
        self.cpus = cpus or os.cpu_count()
        self.processes = []  # (name, Popen), stopped in reverse order
        self.logs = []

    # -- the daemons ------------------------------------------------------------

    def start(self, name, argv, ready, log):
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
        self.processes.append((name, process))
        wait_for(name, lambda: process.poll() is not None or ready())
        if process.poll() is not None:
            raise RuntimeError("%s exited with %d; see %s" % (name, process.returncode, log.name))
        for address in listening_addresses(process.pid):
            if not address.startswith(LOOPBACK_HEX + ":"):
                raise RuntimeError("%s listens on %s, not on 127.0.0.1 only" % (name, address))
        return process

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def log(self, name):
        log = open(self.path(name + ".log"), "ab")
        self.logs.append(log)
        return log

    def start_munge(self):
        os.makedirs(self.path("munge"), mode=0o700)
        with open(self.path("munge", "munge.key"), "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(self.path("munge", "munge.key"), 0o600)
        self.munge_socket = self.path("munge", "munge.socket")
        self.start("munged", ["munged", "--force", "--foreground", "--socket", self.munge_socket,
                              "--key-file", self.path("munge", "munge.key"),
                              "--pid-file", self.path("munge", "munged.pid"),
                              "--seed-file", self.path("munge", "munged.seed")],
                   lambda: os.path.exists(self.munge_socket), self.log("munged"))

    def start_slurm(self):
        for folder in ("state", "spool"):
            os.makedirs(self.path("slurm", folder))
        ctld_port, node_port = free_port(), free_port()
        self.slurm_conf = self.path("slurm", "slurm.conf")
        with open(self.slurm_conf, "w") as f:
            f.write("""\
ClusterName=bitrell
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={node_port}
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={munge}
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
StateSaveLocation={state}
SlurmdSpoolDir={spool}
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
NodeName=node1 NodeHostname={host} NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""".format(ctld_port=ctld_port, node_port=node_port, munge=self.munge_socket,
           state=self.path("slurm", "state"), spool=self.path("slurm", "spool"),
           folder=self.path("slurm"), host=socket.gethostname(), cpus=self.cpus))
        env = dict(os.environ, SLURM_CONF=self.slurm_conf)

        def answers(*argv):
            return lambda: subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL).returncode == 0

        self.start("slurmctld", ["slurmctld", "-D", "-i", "-f", self.slurm_conf],
                   answers("scontrol", "ping"), self.log("slurmctld"))
        self.start("slurmd", ["slurmd", "-D", "-f", self.slurm_conf, "-N", "node1"],
                   lambda: subprocess.run(["sinfo", "-h", "-o", "%T"], env=env,
                                          stdout=subprocess.PIPE, text=True)
                   .stdout.strip() == "idle", self.log("slurmd"))

    def start_sshd(self, count=2):
        os.makedirs(self.path("ssh"))
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                        self.path("ssh", "client_key")], check=True)
        with open(self.path("ssh", "client_key.pub")) as f:
            client_key = f.read()
        with open(self.path("ssh", "authorized_keys"), "w") as f:
            f.write(client_key)
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation folder
        known_hosts, config, hosts = [], [], []
        # Each host's name, and the PATH of its logins where it is not sshd's own:
        # the last host's has no bitrell-frames, as a host the package is missing from.
        self.bare_host = "bare1"
        names = [("host%d" % n, None) for n in range(1, count + 1)]
        for name, path in names + [(self.bare_host, "/usr/local/no-such-folder")]:
            host = self.path("ssh", name)
            os.makedirs(os.path.join(host, "home"))
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(host, "host_key")], check=True)
            port = free_port()
            with open(os.path.join(host, "sshd_config"), "w") as f:
                f.write("""\
ListenAddress 127.0.0.1
Port {port}
HostKey {host}/host_key
PidFile {host}/sshd.pid
AuthorizedKeysFile {ssh}/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
MaxStartups 100
MaxSessions 100
SetEnv HOME={host}/home{path}
""".format(port=port, host=host, ssh=self.path("ssh"),
                   path=" PATH=" + path if path else ""))
            self.start("sshd " + name, ["/usr/sbin/sshd", "-D", "-f",
                                       os.path.join(host, "sshd_config"), "-E",
                                       os.path.join(host, "sshd.log")],
                       lambda port=port: self.port_open(port), self.log("sshd"))
            with open(os.path.join(host, "host_key.pub")) as f:
                known_hosts.append("[127.0.0.1]:%d %s" % (port, f.read().strip()))
            config.append("Host %s\n  Port %d\n" % (name, port))
            if path is None:
                hosts.append(name)
        # A host that is down: its port has no listener, so it refuses connections.
        self.dead_host = "dead1"
        config.append("Host %s\n  Port %d\n" % (self.dead_host, free_port()))
        config.append("""\
Host *
  HostName 127.0.0.1
  User root
  IdentityFile {ssh}/client_key
  IdentitiesOnly yes
  UserKnownHostsFile {ssh}/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
""".format(ssh=self.path("ssh")))
        for name, lines in (("known_hosts", known_hosts), ("config", config)):
            with open(self.path("ssh", name), "w") as f:
                f.write("\n".join(lines) + "\n")
        self.hosts_file = self.path("ssh", "hosts")
        with open(self.hosts_file, "w") as f:
            f.write("\n".join(hosts) + "\n")
        self.host_homes = [self.path("ssh", "host%d" % n, "home") for n in range(1, count + 1)]

    @staticmethod
    def port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    # -- the context ----------------------------------------------------------------

    def __enter__(self):
        try:
            self.start_munge()
            self.start_slurm()
            self.start_sshd()
        except BaseException:
            self.stop()
            raise
        # GNU parallel takes plain host names in the sshloginfile (its joblog
        # refuses lines of the form "ssh -F CONFIG host"), and reaches them with
        # the ssh command in PARALLEL_SSH.
        self.env = {"SLURM_CONF": self.slurm_conf, "HOME": self.path("home"),
                    "PARALLEL_SSH": "ssh -F %s" % self.path("ssh", "config")}
        os.makedirs(self.path("home"))
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        while self.processes:
            name, process = self.processes.pop()
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
        for log in self.logs:
            log.close()
        self.logs = []
