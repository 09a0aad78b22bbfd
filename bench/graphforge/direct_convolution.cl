// Direct 2-D convolution (cross-correlation, as the DNN stack computes it), batch 1:
// input [C, H, W], filter [K, C, KH, KW], output [K, OH, OW], all f32, zeros outside
// the input. The sizes come as build options (-DC=.. -DH=.. -DW=.. -DK=.. -DKH=..
// -DKW=.. -DSH=.. -DSW=.. -DPH=.. -DPW=.. -DOH=.. -DOW=.. -DKB=..), so every loop has
// constant bounds. Work item (bx, oy, g) computes 8 neighbouring outputs along x
// (one float8, from bx*8) for each of the KB output channels g*KB .. g*KB+KB-1: each
// input vector loaded serves KB filters, each filter tap 8 outputs.
#define XB 8

__kernel void direct_convolution(__global const float *restrict input,
                                 __global const float *restrict filter,
                                 __global float *restrict output) {
  const int ox0 = get_global_id(0) * XB;
  const int oy = get_global_id(1);
  const int k0 = get_global_id(2) * KB;
  float8 acc[KB];
  for (int j = 0; j < KB; ++j)
    acc[j] = (float8)(0.0f);
  for (int c = 0; c < C; ++c) {
    for (int ky = 0; ky < KH; ++ky) {
      const int iy = oy * SH - PH + ky;
      if (iy < 0 || iy >= H)
        continue;
      __global const float *row = input + (c * H + iy) * W;
      __global const float *taps = filter + ((k0 * C + c) * KH + ky) * KW;
      for (int kx = 0; kx < KW; ++kx) {
        const int ix0 = ox0 * SW - PW + kx;
        float8 v;
        if (SW == 1 && ix0 >= 0 && ix0 + XB <= W) {
          v = vload8(0, row + ix0);
        } else { // the edges: lanes outside the input read 0
          float lanes[XB];
          for (int lane = 0; lane < XB; ++lane) {
            const int ix = ix0 + lane * SW;
            lanes[lane] = (ix >= 0 && ix < W) ? row[ix] : 0.0f;
          }
          v = vload8(0, lanes);
        }
        for (int j = 0; j < KB; ++j)
          acc[j] = fma(v, (float8)(taps[j * C * KH * KW + kx]), acc[j]);
      }
    }
  }
  for (int j = 0; j < KB; ++j) {
    __global float *out = output + ((k0 + j) * OH + oy) * OW + ox0;
    if (ox0 + XB <= OW) {
      vstore8(acc[j], 0, out);
    } else {
      float lanes[XB];
      vstore8(acc[j], 0, lanes);
      for (int lane = 0; ox0 + lane < OW; ++lane)
        out[lane] = lanes[lane];
    }
  }
}
