# A python-can client of thermgate's monitor port, for the tests: connects
# with the socketcand interface, prints "ready" once can.Bus() has returned,
# then one line per frame ("frame ID DATA", both hex) until a frame with the
# id given as the third argument arrives, or a minute passes.
import sys
import time

import can

host, port, last_id = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
bus = can.Bus(interface="socketcand", host=host, port=port, channel="can0")
print("ready", flush=True)
end = time.monotonic() + 60
try:
    while time.monotonic() < end:
        message = bus.recv(1.0)
        if message is None:
            continue
        print("frame %X %s" % (message.arbitration_id, message.data.hex().upper()), flush=True)
        if message.arbitration_id == last_id:
            print("done", flush=True)
            break
finally:
    bus.shutdown()
