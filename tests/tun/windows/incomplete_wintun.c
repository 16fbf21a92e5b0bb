/* A library named like the adapter library that offers only its first call: loading it
   must be refused for the calls it lacks. */
__declspec(dllexport) void* WintunCreateAdapter(const void* name, const void* tunnel_type,
                                                const void* requested_guid) {
  (void)name;
  (void)tunnel_type;
  (void)requested_guid;
  return 0;
}
