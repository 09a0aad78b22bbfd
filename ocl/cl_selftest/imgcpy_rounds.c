/* The image-copy rounds: launches per round. */
#include "imgcpy.h"

int ImgCpyIterations(int kilobytes, size_t imageBytes)
{
    return (int)((size_t)kilobytes * 1024 / imageBytes);
}

unsigned char ImgCpyPatternByte(int round, size_t j)
{
    return (unsigned char)((j + (size_t)round) % 255);
}
