// The least a Windows program can do: start and end. Its cold start under Wine is the floor that a
// small scan through scripts/scan.sh is measured against (bench/small_scan_bench.py).
int wmain() { return 0; }
