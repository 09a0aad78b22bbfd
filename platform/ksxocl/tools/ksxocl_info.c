/* Finds a GPU device through libKSXOCL and prints what it found; exit status 0 when a
 * GPU device was found, 1 otherwise. */
#include <CL/cl.h>

#include <stdio.h>

static void print_platform_text(cl_platform_id platform, cl_platform_info name,
                                const char *label) {
  /* A text that does not fit in the buffer makes the query fail, and its line is then left out
     instead of being printed cut short. */
  char text[1024] = "";
  if (clGetPlatformInfo(platform, name, sizeof(text), text, NULL) == CL_SUCCESS)
    printf("  %-18s %s\n", label, text);
}

static void print_device_text(cl_device_id device, cl_device_info name, const char *label) {
  char text[4096] = "";
  if (clGetDeviceInfo(device, name, sizeof(text), text, NULL) == CL_SUCCESS)
    printf("    %-16s %s\n", label, text);
}

int main(void) {
  cl_platform_id platforms[16];
  cl_uint num_platforms = 0;
  /* num_platforms receives the number available, which can be larger than the 16 entries offered. */
  cl_int status = clGetPlatformIDs(16, platforms, &num_platforms);
  if (status != CL_SUCCESS || num_platforms == 0) {
    printf("No OpenCL platform (status %d)\n", (int)status);
    return 1;
  }
  /* With 20 platforms only 16 handles were written, so the loop must stop at 16 to avoid reading
     unset entries. */
  if (num_platforms > 16)
    num_platforms = 16;

  int gpus = 0;
  for (cl_uint p = 0; p < num_platforms; ++p) {
    printf("Platform %u\n", p);
    print_platform_text(platforms[p], CL_PLATFORM_NAME, "Name");
    print_platform_text(platforms[p], CL_PLATFORM_VENDOR, "Vendor");
    print_platform_text(platforms[p], CL_PLATFORM_VERSION, "Version");

    cl_device_id devices[16];
    cl_uint num_devices = 0;
    status = clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_GPU, 16, devices, &num_devices);
    /* A platform with no GPU reports an error status here, which is no reason to stop: a later
       platform may still have one. */
    if (status != CL_SUCCESS) {
      printf("  No GPU device (status %d)\n", (int)status);
      continue;
    }
    if (num_devices > 16)
      num_devices = 16;
    for (cl_uint d = 0; d < num_devices; ++d) {
      /* Starts at 0 so that a failed type query prints "not GPU" and leaves the device out of the
         total. */
      cl_device_type type = 0;
      clGetDeviceInfo(devices[d], CL_DEVICE_TYPE, sizeof(type), &type, NULL);
      printf("  GPU device %u\n", d);
      print_device_text(devices[d], CL_DEVICE_NAME, "Name");
      print_device_text(devices[d], CL_DEVICE_VENDOR, "Vendor");
      print_device_text(devices[d], CL_DEVICE_VERSION, "Version");
      print_device_text(devices[d], CL_DRIVER_VERSION, "Driver version");
      printf("    %-16s %s\n", "Type", (type & CL_DEVICE_TYPE_GPU) ? "GPU" : "not GPU");
      if (type & CL_DEVICE_TYPE_GPU)
        ++gpus;
    }
  }
  printf("%d GPU device(s) found\n", gpus);
  /* Only devices whose own type includes the GPU bit decide the exit status, not the number the
     platform returned. */
  return gpus > 0 ? 0 : 1;
}
