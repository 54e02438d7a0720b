#!/usr/bin/python3
"""Prints the frequency records of psychoacoustic model 1 (line, bark, hear)
for src/tables/model1_tables.hpp; tests/test_model1_tables.cpp checks every
record against the same rule."""
import math

def bark(f):  # critical band rate, f in kHz
    return 13 * math.atan(0.76 * f) + 3.5 * math.atan((f / 7.5) ** 2)

def quiet(f):  # threshold in quiet in dB, f in kHz
    return 3.64 * f ** -0.8 - 6.5 * math.exp(-0.6 * (f - 3.3) ** 2) + 0.001 * f ** 4

def lines(layer, top):
    g = list(range(1, 49)) + list(range(50, 97, 2))
    if layer == 2:
        g += list(range(100, 193, 4)) + list(range(200, top + 1, 8))
    else:
        g += list(range(100, top + 1, 4))
    return g

for layer, n in ((1, 512), (2, 1024)):
    for name, khz, top in (("44", 44.1, 232), ("48", 48.0, 216), ("32", 32.0, 240)):
        top *= layer
        rows = [(0, "0.0", "0.0")]
        for line in lines(layer, top):
            f = line * khz / n
            b = "%.3f" % bark(f)
            if layer == 2 and name == "44" and line == 50:
                b = "%.3f" % (math.floor(bark(f) * 1000) / 1000)  # the standard's cut value
            rows.append((line, b, "%.2f" % min(quiet(f), 68.0)))
        rows.append((0, "0.0", "0.0"))
        print("inline constexpr int FREQ_TABLE_SIZE_L%d_%s = %d;" % (layer, name, len(rows)))
        print("inline constexpr std::array<freq_record, FREQ_TABLE_SIZE_L%d_%s> FREQ_TABLE_L%d_%s = {{"
              % (layer, name, layer, name))
        for i in range(0, len(rows), 4):
            print("   " + "".join(" {%d, %s, %s}," % r for r in rows[i:i + 4]))
        print("}};\n")
