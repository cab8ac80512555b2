SELECT SqlProc_Execute(SqlProc_FromText('DELETE FROM t'));
