# Psychoacoustic model 1: its tables and set-up, and the analysis.
lyra_test(test_model1_tables SOURCES test_model1_tables.cpp UNITS fft level_math model1_setup)
lyra_test(test_model1 SOURCES test_model1.cpp UNITS fft level_math model1 model1_setup)
lyra_test(test_level_math SOURCES test_level_math.cpp UNITS level_math)
