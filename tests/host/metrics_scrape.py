#!/usr/bin/env python3
"""Scrapes a Prometheus endpoint and parses it with the Prometheus client library.

Prints one line per sample, "name{label=value,...} value", labels sorted; exits 1
when the text does not parse."""
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

text = urllib.request.urlopen(sys.argv[1], timeout=10).read().decode("utf-8")
try:
    families = list(text_string_to_metric_families(text))
except Exception as error:  # the library's own complaint, for the test's log
    print("unparsable: %s" % error, file=sys.stderr)
    sys.exit(1)
for family in families:
    for sample in family.samples:
        labels = ",".join("%s=%s" % (k, v) for k, v in sorted(sample.labels.items()))
        print("%s%s %r" % (sample.name, "{%s}" % labels if labels else "", float(sample.value)))
