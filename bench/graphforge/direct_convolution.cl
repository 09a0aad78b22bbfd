// Direct 2-D convolution (cross-correlation, as the DNN stack computes it), batch 1:
// input [C, H, W], filter [K, C, KH, KW], output [K, OH, OW], all f32, zeros outside
// the input. The sizes come as build options (-DC=.. -DH=.. -DW=.. -DK=.. -DKH=..
// -DKW=.. -DSH=.. -DSW=.. -DPH=.. -DPW=.. -DOH=.. -DOW=.. -DKB=..), so every loop has
// constant bounds. Work item (ox, oy, g) computes the KB output channels g*KB ..
// g*KB+KB-1 at (oy, ox): each input value loaded once serves KB filters, and
// neighbouring work items along x load neighbouring inputs with the same filter taps.
__kernel void direct_convolution(__global const float *restrict input,
                                 __global const float *restrict filter,
                                 __global float *restrict output) {
  const int ox = get_global_id(0);
  const int oy = get_global_id(1);
  const int k0 = get_global_id(2) * KB;
  float acc[KB];
  for (int j = 0; j < KB; ++j)
    acc[j] = 0.0f;
  for (int c = 0; c < C; ++c) {
    for (int ky = 0; ky < KH; ++ky) {
      const int iy = oy * SH - PH + ky;
      if (iy < 0 || iy >= H)
        continue;
      __global const float *row = input + (c * H + iy) * W;
      __global const float *taps = filter + ((k0 * C + c) * KH + ky) * KW;
      for (int kx = 0; kx < KW; ++kx) {
        const int ix = ox * SW - PW + kx;
        const float v = (ix >= 0 && ix < W) ? row[ix] : 0.0f;
        for (int j = 0; j < KB; ++j)
          acc[j] = fma(v, taps[j * C * KH * KW + kx], acc[j]);
      }
    }
  }
  for (int j = 0; j < KB; ++j)
    output[((k0 + j) * OH + oy) * OW + ox] = acc[j];
}
