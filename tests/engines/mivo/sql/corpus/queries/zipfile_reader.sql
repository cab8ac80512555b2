SELECT Zipfile_NumSHP('@DIR@/x.zip');
