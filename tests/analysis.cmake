# Subband analysis: the polyphase filterbank and the scalefactor steps.
lyra_test(test_filterbank SOURCES test_filterbank.cpp UNITS filterbank)
lyra_test(test_scalefactors SOURCES test_scalefactors.cpp UNITS scalefactors)
