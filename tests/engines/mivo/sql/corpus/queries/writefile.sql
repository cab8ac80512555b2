SELECT writefile('@DIR@/out.txt', 'x');
