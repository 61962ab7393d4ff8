// Once included by each GL test executable for its ThreadSanitizer suppressions. CTest now hands the
// suppressions of tests/tsan.supp to every test through TSAN_OPTIONS; when running a test executable
// by hand under ThreadSanitizer, set TSAN_OPTIONS=suppressions=tests/tsan.supp.
#pragma once
