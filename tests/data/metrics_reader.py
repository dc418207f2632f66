#!/usr/bin/python3
# Fetches thermgate's /metrics and reads it with Prometheus' own Python
# parser, printing what the parser understood, one line each:
#   family NAME TYPE
#   sample NAME{label=value,...} VALUE      (labels sorted)
# then "done". A text the parser refuses ends with "error: ..." and exit 1.
#   metrics_reader.py PORT [TOKEN]
# With TOKEN, the request carries "Authorization: Bearer TOKEN".
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

port = sys.argv[1]
request = urllib.request.Request("http://127.0.0.1:" + port + "/metrics")
if len(sys.argv) > 2:
    request.add_header("Authorization", "Bearer " + sys.argv[2])
with urllib.request.urlopen(request, timeout=30) as reply:
    content_type = reply.headers.get("Content-Type", "")
    text = reply.read().decode("utf-8")
print("content-type " + content_type)
try:
    for family in text_string_to_metric_families(text):
        print("family %s %s" % (family.name, family.type))
        for sample in family.samples:
            labels = ",".join("%s=%s" % (k, v) for k, v in sorted(sample.labels.items()))
            print("sample %s{%s} %r" % (sample.name, labels, sample.value))
except Exception as error:  # the parser's refusal is the finding
    print("error: %s" % error)
    sys.exit(1)
print("done")
