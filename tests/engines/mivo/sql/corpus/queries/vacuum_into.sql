VACUUM INTO '@DIR@/copy.db';
