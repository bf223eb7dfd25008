// A small complex FFT for the renderer's procedural effects: N = 2^k points
// (4 <= N <= 256) of interleaved (real, imaginary) floats, transformed in
// place with the positive exponent and no normalisation. The caller builds the
// tables once into its own storage.
#pragma once

constexpr int FFT_TABLE_SIZE = 256; // the largest N; tables are shared by every size
constexpr int FFT_MIN_LOG2 = 2;
constexpr int FFT_MAX_LOG2 = 8;

struct FFTComplex
{
    float re; // cos(2 pi i / 256)
    float im; // sin(2 pi i / 256)
};

// twiddles[i] = (cos, sin)(2 pi i / 256); bitReverse[i] = i with its 8 bits reversed.
void FFT_InitTables(FFTComplex twiddles[FFT_TABLE_SIZE], int bitReverse[FFT_TABLE_SIZE]);

// X[m] = sum over n of x[n] e^(+2 pi i n m / N) for N = 2^log2Count values of
// data (2N floats), in place, result in natural order.
void FFT_Transform(float *data, int log2Count, const int bitReverse[FFT_TABLE_SIZE],
                   const FFTComplex twiddles[FFT_TABLE_SIZE]);
