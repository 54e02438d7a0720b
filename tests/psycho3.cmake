# Psychoacoustic model 3.
lyra_test(test_model3 SOURCES test_model3.cpp UNITS fft fht_lanes level_math model3)
