"""What the runner's programs and the kernel say, read: the yield probe's
output and the kernel's account of a process.  They start nothing."""
