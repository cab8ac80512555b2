SELECT BlobFromFile('/etc/passwd');
