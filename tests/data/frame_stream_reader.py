# A client of thermgate's frame stream (GET /api/v1/frames), for the tests:
# prints "open" once the reply's headers and the stream's first comment have
# come, then one line per event until a stop condition, then "done":
#   event ID JSON     a frame
#   comment TEXT      a comment line
# Arguments: PORT, then any of
#   --events N        stop after N frame events
#   --comments N      stop after N comments (the first one included)
#   --until-id ID     stop after the frame whose "id" is ID ("0x7fe")
#   --hold FIFO       after "open", read nothing more until a line comes
#                     through FIFO; the socket's receive buffer is small
#   --token TOKEN     sent as "Authorization: Bearer TOKEN"
# A reply other than 200 prints "body TEXT" after its status and ends the
# run with exit status 2.
# The whole run ends after ten minutes at most.
import http.client
import json
import socket
import sys

args = sys.argv[1:]
port = int(args.pop(0))
events_wanted = comments_wanted = None
until_id = hold = token = None
while args:
    name, value = args.pop(0), args.pop(0)
    if name == "--events":
        events_wanted = int(value)
    elif name == "--comments":
        comments_wanted = int(value)
    elif name == "--until-id":
        until_id = value
    elif name == "--hold":
        hold = value
    elif name == "--token":
        token = value

connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
if hold:
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
sock.settimeout(600)
sock.connect(("127.0.0.1", port))
connection.sock = sock
headers = {"Authorization": "Bearer " + token} if token else {}
connection.request("GET", "/api/v1/frames", headers=headers)
reply = connection.getresponse()
print("status %d %s" % (reply.status, reply.getheader("Content-Type")), flush=True)
if reply.status != 200:
    print("body %s" % reply.read().decode("utf-8"), flush=True)
    sys.exit(2)

events = comments = 0
event_id = None
data = []
opened = False
while True:
    line = reply.readline()
    if not line:
        print("ended", flush=True)
        break
    line = line.decode("utf-8").rstrip("\n")
    if line.startswith(":"):
        comments += 1
        print("comment %s" % line[1:].strip(), flush=True)
        if not opened:
            opened = True
            print("open", flush=True)
            if hold:
                with open(hold) as fifo:
                    fifo.readline()
        if comments_wanted is not None and comments >= comments_wanted:
            break
        continue
    if line.startswith("id: "):
        event_id = line[4:]
        continue
    if line.startswith("data: "):
        data.append(line[6:])
        continue
    if line == "" and data:
        frame = json.loads("\n".join(data))
        print("event %s %s" % (event_id, json.dumps(frame, separators=(",", ":"))), flush=True)
        events += 1
        data = []
        event_id = None
        if events_wanted is not None and events >= events_wanted:
            break
        if until_id is not None and frame.get("id") == until_id:
            break
print("done", flush=True)
