# Sourced by the benchmark scripts, not run: the script file of the copy task they time.

# script FILE SOURCE DEST ACTION [KEY=VALUE...]: a script of one copy task of one source folder
# (UTF-16 with byte-order mark); the pairs go to the task's section.
script() {
  python3 - "$@" <<'EOF'
import sys
path, source, dest, action, *extra = sys.argv[1:]
task = "".join(f"{pair}\n" for pair in extra)
text = ("[Zentavo]\nVersion=2.3.5\nScriptID=240305140709\nTasksCount=1\n\n"
        "[BackupSet]\nLog=0\n\n"
        f"[Task1]\nType=1\nAction={action}\nDestDir={dest}\n{task}SourcesCount=1\n\n"
        f"[Task1-Source1]\nType=8\nSourceDir={source}\n")
open(path, "wb").write(("\ufeff" + text.replace("\n", "\r\n")).encode("utf-16-le"))
EOF
}
