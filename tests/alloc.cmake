# Bit allocation and quantisation.
lyra_test(test_layer2_allocation SOURCES test_layer2_allocation.cpp WHOLE)
lyra_test(test_layer1_allocation SOURCES test_layer1_allocation.cpp WHOLE)
lyra_test(test_quantise SOURCES test_quantise.cpp UNITS quantise)
