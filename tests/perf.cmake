# The fast forms of the hot kernels against their plain reference forms.
lyra_test(test_kernels SOURCES test_kernels.cpp WHOLE)
