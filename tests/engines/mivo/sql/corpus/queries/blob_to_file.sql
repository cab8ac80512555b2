SELECT BlobToFile(x'00', '@DIR@/out.bin');
