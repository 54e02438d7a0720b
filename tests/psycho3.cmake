# Psychoacoustic model 3.
lyra_test(test_model3 SOURCES test_model3.cpp WHOLE)
