#!/usr/bin/env bash
# The GStreamer element through gst-launch-1.0, as the README shows it, and
# under GStreamer's leak tracer:
#   gst_pipelines.sh PLUGIN_DIR LYRAENC MAKE_SAMPLE [TEST_GST_ELEMENT]
# - the README's first pipeline writes the program's stream for the same WAV;
# - the README's DVB pipeline writes a transport stream whose audio, taken
#   out again with tsdemux, passes lyraenc --verify --preset dvb;
# - no GStreamer object outlives any of these runs, nor the in-process tests
#   (TEST_GST_ELEMENT: refusals among them), by the leak tracer's count.
# Every run has a registry of its own in a temporary folder.
set -euo pipefail
plugin_dir=$1 lyraenc=$2 make_sample=$3 element_tests=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin
unset GST_LEAKS_TRACER_STACK_TRACE GST_DEBUG GST_TRACERS
failures=0 passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# A leaked object as the tracer reports it (not the record's format line).
alive='object-alive, type-name=\(string\)[A-Za-z]'

# traced NAME COMMAND...: runs a command under the leak tracer; fails when it
# fails or when an object is still alive at its end.
traced() {
  local name=$1
  shift
  if ! GST_TRACERS=leaks GST_DEBUG=GST_TRACER:7 "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    fail "$name: exit status $?"; tail -n 20 "$work/$name.out" "$work/$name.err"; return 1
  fi
  if grep -qE "$alive" "$work/$name.err"; then
    fail "$name: objects left alive:"; grep -E "$alive" "$work/$name.err" | head -n 10; return 1
  fi
  return 0
}

cd "$work"
"$make_sample" -s 3 sample.wav >/dev/null

# The README's first pipeline, beside the program.
"$lyraenc" -q sample.wav sample.mp2
if traced readme gst-launch-1.0 -q filesrc location=sample.wav ! wavparse ! lyraenc ! filesink location=sample-gst.mp2; then
  if cmp -s sample.mp2 sample-gst.mp2; then pass "README pipeline: the program's stream"
  else fail "README pipeline: the stream differs from the program's"; fi
fi

# The README's DVB transport stream, and its audio taken out again.
if traced dvb gst-launch-1.0 -q filesrc location=sample.wav ! wavparse ! audioresample ! lyraenc preset=dvb ! \
  mpegtsmux ! filesink location=sample.ts &&
  traced demux gst-launch-1.0 -q filesrc location=sample.ts ! tsdemux ! filesink location=demuxed.mp2; then
  if "$lyraenc" --verify --preset dvb demuxed.mp2 >verify.log 2>&1; then pass "DVB transport stream: its audio passes --verify --preset dvb"
  else fail "DVB transport stream: --verify failed"; cat verify.log; fi
fi

# A live source for two seconds.
if traced live gst-launch-1.0 -q audiotestsrc is-live=true num-buffers=100 samplesperbuffer=960 ! \
  audio/x-raw,rate=48000 ! lyraenc ! fakesink sync=true; then pass "live source"; fi

# The in-process tests, all of them, under the tracer.
if [ -n "$element_tests" ]; then
  if traced element "$element_tests"; then pass "test_gst_element: nothing left alive"; fi
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
