#!/usr/bin/env bash
# The dialog in a real terminal: tmux runs skyrelay, a client sends a line, the screen shows the
# address and the line, and Esc ends the program.
set -euo pipefail
binary=$1
dir=$(mktemp -d)
session=skyrelay-test-$$
cleanup() { tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

# A port of its own, so the test runs beside the others.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tmux new-session -d -s "$session" -x 100 -y 30 \
  "cd '$dir' && LANG=C.UTF-8 '$binary' --port $port --web-port 0; echo \$? > '$dir/rc'; sleep 30"

screen() { tmux capture-pane -p -t "$session"; }
wait_for() {
  for _ in $(seq 100); do
    if screen | grep -q -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "never saw: $1"; screen; return 1
}

wait_gone() {
  for _ in $(seq 100); do
    screen | grep -q -- "$1" || return 0
    sleep 0.1
  done
  return 1
}

wait_for "Current ip address:"
wait_for "Data window"
# A hello before the simulator connection is open reaches nothing: wait for it.
for _ in $(seq 200); do grep -q "SimConnect_Open connected" "$dir/skyrelay.log" 2>/dev/null && break; sleep 0.05; done
exec 3<>/dev/tcp/127.0.0.1/$port
printf 'QRZpairing_req\r\nthrottle_50\r\n' >&3
wait_for "throttle_50"
wait_for "\*\*\*\*\*\*\*\*\*\*\*\*\*\*"
screen | grep -q "QRZpairing_req" && { echo "the token is on screen"; exit 1; }
# The system menu shows the About item, and the About box opens from it.
tmux send-keys -t "$session" F10
wait_for "About skyrelay..."
tmux send-keys -t "$session" Down Enter
wait_for "skyrelay Version 2.7"
tmux send-keys -t "$session" Enter
wait_gone "skyrelay Version 2.7" || { echo "the About box stayed open"; exit 1; }
exec 3>&-
tmux send-keys -t "$session" Escape
for _ in $(seq 50); do [[ -f "$dir/rc" ]] && break; sleep 0.1; done
[[ "$(cat "$dir/rc")" == 0 ]] || { echo "exit code $(cat "$dir/rc")"; exit 1; }
echo "terminal test passed"
