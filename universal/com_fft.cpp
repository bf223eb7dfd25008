// FFT by decimation in time: bit-reversal permutation, one radix-4 pass over
// groups of four, then radix-2 passes with twiddles from the 256-entry table.
#include "universal/com_fft.h"

#include <cassert>
#include <cmath>

void FFT_InitTables(FFTComplex twiddles[FFT_TABLE_SIZE], int bitReverse[FFT_TABLE_SIZE])
{
    for (int i = 0; i < FFT_TABLE_SIZE; i++)
    {
        double angle = 2.0 * M_PI * i / FFT_TABLE_SIZE;
        twiddles[i].re = float(cos(angle));
        twiddles[i].im = float(sin(angle));

        int reversed = 0;
        for (int bit = 0; bit < FFT_MAX_LOG2; bit++)
        {
            if (i & (1 << bit))
                reversed |= 1 << (FFT_MAX_LOG2 - 1 - bit);
        }
        bitReverse[i] = reversed;
    }
}

void FFT_Transform(float *data, int log2Count, const int bitReverse[FFT_TABLE_SIZE],
                   const FFTComplex twiddles[FFT_TABLE_SIZE])
{
    assert(log2Count >= FFT_MIN_LOG2 && log2Count <= FFT_MAX_LOG2);
    if (log2Count < FFT_MIN_LOG2 || log2Count > FFT_MAX_LOG2)
        return;

    const int count = 1 << log2Count;
    const int shift = FFT_MAX_LOG2 - log2Count;

    // Split copy (reals and imaginaries apart) so that each butterfly pass is a
    // plain loop over contiguous floats.
    float re[FFT_TABLE_SIZE];
    float im[FFT_TABLE_SIZE];
    for (int i = 0; i < count; i++)
    {
        int from = bitReverse[i] >> shift;
        re[i] = data[2 * from];
        im[i] = data[2 * from + 1];
    }

    // Radix-4 pass: spans 1 and 2 at once; the span-2 twiddle is +i.
    for (int g = 0; g < count; g += 4)
    {
        float t0r = re[g] + re[g + 1], t0i = im[g] + im[g + 1];
        float t1r = re[g] - re[g + 1], t1i = im[g] - im[g + 1];
        float t2r = re[g + 2] + re[g + 3], t2i = im[g + 2] + im[g + 3];
        float t3r = re[g + 2] - re[g + 3], t3i = im[g + 2] - im[g + 3];
        re[g] = t0r + t2r;
        im[g] = t0i + t2i;
        re[g + 2] = t0r - t2r;
        im[g + 2] = t0i - t2i;
        // i * t3 = (-t3i, t3r)
        re[g + 1] = t1r - t3i;
        im[g + 1] = t1i + t3r;
        re[g + 3] = t1r + t3i;
        im[g + 3] = t1i - t3r;
    }

    // Radix-2 passes.
    for (int span = 4; span < count; span *= 2)
    {
        const int stride = FFT_TABLE_SIZE / (2 * span);
        for (int g = 0; g < count; g += 2 * span)
        {
            for (int j = 0; j < span; j++)
            {
                const FFTComplex w = twiddles[j * stride];
                const int a = g + j;
                const int b = a + span;
                float tr = w.re * re[b] - w.im * im[b];
                float ti = w.re * im[b] + w.im * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }

    for (int i = 0; i < count; i++)
    {
        data[2 * i] = re[i];
        data[2 * i + 1] = im[i];
    }
}
