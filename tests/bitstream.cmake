# Bit writer and frame formatting.
lyra_test(test_bit_writer SOURCES test_bit_writer.cpp UNITS bit_writer)
lyra_test(test_frame_format SOURCES test_frame_format.cpp UNITS bit_writer frame_format)
